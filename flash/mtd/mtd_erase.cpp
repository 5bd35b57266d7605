// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/mtd_erase.h"

#include <cerrno>

#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/report.h"
#include "flash/mtd/stop_request.h"

namespace {

enum class BadState { kGood, kBad, kUnknown, kFailed };

// One MEMGETBADBLOCK. A driver without bad-block information says
// EOPNOTSUPP, which the caller weighs by the kind of flash.
BadState query_bad_block(int fd, uint32_t offset) {
  const loff_t where = offset;
  const int result = mtd_platform_get_bad_block(fd, &where);
  if (result > 0) return BadState::kBad;
  if (result == 0) return BadState::kGood;
  return errno == EOPNOTSUPP ? BadState::kUnknown : BadState::kFailed;
}

}  // namespace


int mtd_erase(int fd, uint32_t start, uint32_t end, int32_t verbose, int32_t mark_bad) {
  mtd_info_user info{};
  if (mtd_platform_get_info(fd, &info) < 0) {
    flash_report(MTD_MSG_GETINFO_FAILED);
    return BK_ERRNO;
  }
  // A zero erase size would never leave the first erase block.
  if (info.erasesize == 0) {
    flash_report(MTD_MSG_BAD_GEOMETRY, info.erasesize, info.writesize);
    return BK_ERRNO;
  }
  if (start > info.size) start = 0;
  if (end > info.size) end = info.size;

  const bool nand = info.type == MTD_NANDFLASH;
  bool check_bad = true;
  // A block whose erase failed still holds old bits, and programming can
  // only clear bits: data written over it would read back wrong while the
  // run reported success. The other blocks are still erased, but the erase
  // as a whole fails.
  bool failed = false;
  // 64-bit so that the last step cannot wrap a partition that ends near 4 GiB.
  for (uint64_t offset = start; offset < end; offset += info.erasesize) {
    const uint32_t at = static_cast<uint32_t>(offset);
    // Between two erase blocks: a stop leaves the partition partly erased,
    // which the next run erases again.
    if (flash_stop_signal() != 0) {
      if (verbose) flash_report("\n");
      return BK_STOPPED;
    }
    if (check_bad) {
      switch (query_bad_block(fd, at)) {
        case BadState::kGood:
          break;
        case BadState::kBad:
          if (verbose) flash_report(MTD_MSG_SKIP_BAD, at);
          continue;
        case BadState::kUnknown:
          check_bad = false;
          // NAND without bad-block information cannot be erased safely:
          // erasing a factory-bad block destroys its marker.
          if (nand) {
            flash_report(MTD_MSG_NO_BAD_CHECK);
            return BK_ERRNO;
          }
          break;
        case BadState::kFailed:
          flash_report(MTD_MSG_BAD_QUERY_FAILED);
          return BK_ERRNO;
      }
    }
    if (verbose) {
      flash_report(MTD_MSG_ERASE_PROGRESS, static_cast<int>(info.erasesize / 1024), at,
                   static_cast<unsigned long long>(offset * 100 / info.size));
    }
    const erase_info_user erase{at, info.erasesize};
    if (mtd_platform_erase(fd, &erase) < 0) {
      flash_report(MTD_MSG_ERASE_FAILED);
      if (!mtd_mark_erase_failure_bad(fd, at, nand, mark_bad)) failed = true;
    }
  }
  if (verbose) flash_report("\n");
  return failed ? BK_ERRNO : BK_OK;
}

bool mtd_mark_erase_failure_bad(int fd, uint32_t at, bool nand, int32_t mark_bad) {
  if (!mark_bad || !nand || errno != EIO) return false;
  const loff_t where = at;
  if (mtd_platform_set_bad_block(fd, &where) < 0) {
    flash_report(MTD_MSG_SET_BAD_FAILED);
    return false;
  }
  flash_report(MTD_MSG_ERASE_MARKED_BAD, at);
  return true;
}

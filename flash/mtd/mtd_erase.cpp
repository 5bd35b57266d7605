// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/mtd_erase.h"

#include <cerrno>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"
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

// One erase of a partition: the geometry it found and what it learnt on the way.
struct EraseRun {
  int fd;
  mtd_info_user info;
  bool nand;
  bool verbose;
  bool mark_bad;
  bool check_bad;  // until a driver says it has no bad-block information
  // A block whose erase failed still holds old bits, and programming can
  // only clear bits: data written over it would read back wrong while the
  // run reported success. The other blocks are still erased, but the erase
  // as a whole fails.
  bool failed;
};

enum class BlockCheck { kErase, kSkip, kFailed };

// Whether the erase block at `at` is to be erased. kFailed after its line.
BlockCheck check_block(EraseRun* run, uint32_t at) {
  if (!run->check_bad) return BlockCheck::kErase;
  switch (query_bad_block(run->fd, at)) {
    case BadState::kGood: return BlockCheck::kErase;
    case BadState::kBad:
      if (run->verbose) bk_report(MTD_MSG_SKIP_BAD, at);
      return BlockCheck::kSkip;
    case BadState::kUnknown:
      run->check_bad = false;
      // NAND without bad-block information cannot be erased safely: erasing
      // a factory-bad block destroys its marker.
      if (!run->nand) return BlockCheck::kErase;
      bk_report(MTD_MSG_NO_BAD_CHECK);
      return BlockCheck::kFailed;
    case BadState::kFailed: break;
  }
  bk_report(MTD_MSG_BAD_QUERY_FAILED);
  return BlockCheck::kFailed;
}

// Erases the erase block at offset; a failure is reported and remembered.
void erase_block(EraseRun* run, uint64_t offset) {
  const uint32_t at = static_cast<uint32_t>(offset);
  if (run->verbose) {
    bk_report(MTD_MSG_ERASE_PROGRESS, static_cast<int>(run->info.erasesize / 1024), at,
              static_cast<unsigned long long>(offset * 100 / run->info.size));
  }
  const erase_info_user erase{at, run->info.erasesize};
  if (mtd_platform_erase(run->fd, &erase) < 0) {
    bk_report(MTD_MSG_ERASE_FAILED);
    if (!mtd_mark_erase_failure_bad(run->fd, at, run->nand, run->mark_bad)) run->failed = true;
  }
}

}  // namespace

int mtd_erase(int fd, uint32_t start, uint32_t end, bool verbose, bool mark_bad) {
  EraseRun run{fd, {}, false, verbose, mark_bad, true, false};
  if (mtd_platform_get_info(fd, &run.info) < 0) {
    bk_report(MTD_MSG_GETINFO_FAILED);
    return BK_ERRNO;
  }
  // A zero erase size would never leave the first erase block.
  if (run.info.erasesize == 0) {
    bk_report(MTD_MSG_BAD_GEOMETRY, run.info.erasesize, run.info.writesize);
    return BK_ERRNO;
  }
  if (start > run.info.size) start = 0;
  if (end > run.info.size) end = run.info.size;
  run.nand = run.info.type == MTD_NANDFLASH;
  // 64-bit so that the last step cannot wrap a partition that ends near 4 GiB.
  for (uint64_t offset = start; offset < end; offset += run.info.erasesize) {
    // Between two erase blocks: a stop leaves the partition partly erased,
    // which the next run erases again.
    if (flash_stop_signal() != 0) {
      if (verbose) bk_report("\n");
      return BK_STOPPED;
    }
    const BlockCheck check = check_block(&run, static_cast<uint32_t>(offset));
    if (check == BlockCheck::kFailed) return BK_ERRNO;
    if (check == BlockCheck::kErase) erase_block(&run, offset);
  }
  if (verbose) bk_report("\n");
  return run.failed ? BK_ERRNO : BK_OK;
}

bool mtd_mark_erase_failure_bad(int fd, uint32_t at, bool nand, bool mark_bad) {
  if (!mark_bad || !nand || errno != EIO) return false;
  const loff_t where = at;
  if (mtd_platform_set_bad_block(fd, &where) < 0) {
    bk_report(MTD_MSG_SET_BAD_FAILED);
    return false;
  }
  bk_report(MTD_MSG_ERASE_MARKED_BAD, at);
  return true;
}

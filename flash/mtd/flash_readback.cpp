// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/flash_readback.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/mtd_target.h"
#include "flash/mtd/nand_oob.h"

namespace {

// The OOB area that the NAND writer programs for one page: its free regions
// from the input, 0xFF everywhere else (the driver's ECC bytes are its own
// and are not compared).
void expected_oob(const nand_oobinfo& layout, const uint8_t* input, uint32_t oobsize, uint8_t* area) {
  std::memset(area, 0xFF, oobsize);
  nand_copy_free_oob(layout, input, oobsize, area);
}

// True for an OOB byte that the writer placed. The other bytes belong to the
// driver (its ECC, the bad-block marker) and read back as it wrote them.
bool in_free_region(const nand_oobinfo& layout, uint32_t byte, uint32_t oobsize) {
  for (const auto& region : layout.oobfree) {
    if (region[1] == 0) break;
    if (byte >= region[0] && byte - region[0] < region[1] && byte < oobsize) return true;
  }
  return false;
}

struct Reader {
  const FlashReadback& rb;

  void report_read_failure(unsigned long long offset) const {
    bk_report(FLASH_MSG_READBACK_FAILED, rb.where, rb.block, offset);
  }

  // Reads n bytes at offset of fd in as many calls as it takes; a read that
  // ends early fails with ENODATA.
  bool read_at(int fd, off_t offset, uint8_t* into, uint32_t n) const {
    if (mtd_platform_lseek(fd, offset, SEEK_SET) != offset) {
      report_read_failure(static_cast<unsigned long long>(offset));
      return false;
    }
    uint32_t got = 0;
    while (got < n) {
      const ssize_t r = mtd_platform_read(fd, into + got, n - got);
      if (r <= 0) {
        if (r == 0) errno = ENODATA;
        report_read_failure(static_cast<unsigned long long>(offset) + got);
        return false;
      }
      got += static_cast<uint32_t>(r);
    }
    return true;
  }

  // Compares n bytes; offset is where the first of them lives.
  bool same(const uint8_t* wrote, const uint8_t* read, uint32_t n, unsigned long long offset) const {
    if (std::memcmp(wrote, read, n) == 0) return true;
    uint32_t i = 0;
    while (wrote[i] == read[i]) ++i;
    errno = EIO;  // what the flash holds is not what was written
    bk_report(FLASH_MSG_READBACK_DIFFERS, rb.where, rb.block, offset + i, wrote[i], read[i]);
    return false;
  }
};

// How the NAND writer laid the chunk out: the partition's pages and, for
// the OOB layout, where the free OOB bytes go.
struct NandLayout {
  const mtd_info_user& info;
  bool with_oob;
  const nand_oobinfo& oob;

  // Input bytes of one page: its data, and its OOB area in the OOB layout.
  uint32_t unit() const { return info.writesize + (with_oob ? info.oobsize : 0); }
};

// One page of the NAND layouts as the writer programmed it: its data (a
// short last page of the raw layout padded with 0xFF) into page, and for
// the OOB layout its OOB area into oob. Returns the input bytes it took.
uint32_t nand_page(const uint8_t* input, uint32_t left, const NandLayout& nand, uint8_t* page, uint8_t* oob) {
  const mtd_info_user& info = nand.info;
  const uint32_t n = left < info.writesize ? left : info.writesize;
  std::memcpy(page, input, n);
  std::memset(page + n, 0xFF, info.writesize - n);
  if (!nand.with_oob) return n;
  expected_oob(nand.oob, input + info.writesize, info.oobsize, oob);
  return info.writesize + info.oobsize;
}

// The free OOB bytes of the page at offset against what the writer placed
// there (oob). False after the line.
bool same_oob(const Reader& r, const NandLayout& nand, uint32_t offset, const uint8_t* oob) {
  uint8_t oob_read[FLASH_READBACK_OOB_MAX];
  mtd_oob_buf request{offset, nand.info.oobsize, oob_read};
  if (mtd_platform_read_oob(r.rb.device, &request) < 0) {
    r.report_read_failure(offset);
    return false;
  }
  for (uint32_t b = 0; b < nand.info.oobsize; ++b) {
    if (in_free_region(nand.oob, b, nand.info.oobsize) && oob[b] != oob_read[b]) {
      errno = EIO;
      bk_report(FLASH_MSG_READBACK_OOB_DIFFERS, r.rb.where, r.rb.block, offset, b, oob[b], oob_read[b]);
      return false;
    }
  }
  return true;
}

// Where the writer went on from offset: past the erase block there when it
// is bad, as the writer passed over it. *checked: the erase block last asked
// about (asked once). False after the line when the question fails.
bool past_bad_block(const Reader& r, const NandLayout& nand, uint32_t* offset, int64_t* checked) {
  const uint32_t block = *offset - *offset % nand.info.erasesize;
  if (*checked == int64_t(block)) return true;
  *checked = block;
  const loff_t where = block;
  const int bad = mtd_platform_get_bad_block(r.rb.device, &where);
  if (bad < 0) {
    r.report_read_failure(block);
    return false;
  }
  if (bad > 0) *offset = block + nand.info.erasesize;
  return true;
}

// The NAND device: page by page from the chunk's first offset, over the
// same bad erase blocks the writer passed over.
int32_t nand_device(const Reader& r, const uint8_t* data, uint32_t length, uint32_t offset, const NandLayout& nand) {
  const mtd_info_user& info = nand.info;
  uint8_t page[FLASH_READBACK_PAGE_MAX];
  uint8_t oob[FLASH_READBACK_OOB_MAX];
  int64_t checked = -1;
  uint32_t pos = 0;
  while (pos < length) {
    const uint32_t before = offset;
    if (!past_bad_block(r, nand, &offset, &checked)) return BK_FAILED;
    if (offset != before) continue;
    // The rest of this erase block in one read, as far as the chunk goes.
    const uint32_t block = offset - offset % info.erasesize;
    uint32_t pages = (block + info.erasesize - offset) / info.writesize;
    const uint32_t wanted = (length - pos + nand.unit() - 1) / nand.unit();
    if (pages > wanted) pages = wanted;
    if (pages > r.rb.buffer_size / info.writesize) pages = r.rb.buffer_size / info.writesize;
    if (!r.read_at(r.rb.device, offset, r.rb.buffer, pages * info.writesize)) return BK_FAILED;
    for (uint32_t i = 0; i < pages; ++i, offset += info.writesize) {
      pos += nand_page(data + pos, length - pos, nand, page, oob);
      if (!r.same(page, r.rb.buffer + i * info.writesize, info.writesize, offset)) return BK_FAILED;
      if (nand.with_oob && !same_oob(r, nand, offset, oob)) return BK_FAILED;
    }
  }
  return 0;
}

// A simulation file of a NAND partition: every page followed, in the OOB
// layout, by its OOB area, one after the other from where the chunk began.
int32_t nand_file(const Reader& r, const uint8_t* data, uint32_t length, off_t offset, const NandLayout& nand) {
  uint8_t page[FLASH_READBACK_PAGE_MAX + FLASH_READBACK_OOB_MAX];
  const uint32_t unit = nand.unit();
  for (uint32_t pos = 0; pos < length; offset += unit) {
    pos += nand_page(data + pos, length - pos, nand, page, page + nand.info.writesize);
    if (!r.read_at(r.rb.output, offset, r.rb.buffer, unit)) return BK_FAILED;
    if (!r.same(page, r.rb.buffer, unit, static_cast<unsigned long long>(offset))) return BK_FAILED;
  }
  return 0;
}

// Plain data, on the device or in the simulation file, a buffer at a time.
int32_t plain(const Reader& r, int fd, const uint8_t* data, uint32_t length, off_t offset) {
  for (uint32_t pos = 0; pos < length;) {
    const uint32_t n = length - pos < r.rb.buffer_size ? length - pos : r.rb.buffer_size;
    if (!r.read_at(fd, offset + pos, r.rb.buffer, n)) return BK_FAILED;
    if (!r.same(data + pos, r.rb.buffer, n, static_cast<unsigned long long>(offset) + pos)) return BK_FAILED;
    pos += n;
  }
  return 0;
}

}  // namespace

int32_t flash_readback(const FlashReadback& rb, const uint8_t* data, uint32_t length, uint32_t device_offset,
                       off_t file_offset) {
  const Reader r{rb};
  if (rb.kind != MTD_KIND_NAND) {
    return rb.output >= 0 ? plain(r, rb.output, data, length, file_offset)
                          : plain(r, rb.device, data, length, device_offset);
  }
  // The writer has just accepted this geometry and layout: asking again
  // cannot give another answer, but a failure is still reported.
  mtd_info_user info{};
  nand_oobinfo layout{};
  const bool with_oob = rb.layout == FLASH_DATA_OOB;
  errno = EINVAL;  // for a geometry that no call refused
  if (mtd_platform_get_info(rb.device, &info) < 0 || (with_oob && mtd_platform_get_oob_sel(rb.device, &layout) < 0) ||
      info.writesize > FLASH_READBACK_PAGE_MAX || info.oobsize > FLASH_READBACK_OOB_MAX || info.writesize == 0 ||
      info.erasesize < info.writesize || rb.buffer_size < info.writesize + info.oobsize) {
    r.report_read_failure(rb.output >= 0 ? static_cast<unsigned long long>(file_offset) : device_offset);
    return BK_FAILED;
  }
  const NandLayout nand{info, with_oob, layout};
  return rb.output >= 0 ? nand_file(r, data, length, file_offset, nand) : nand_device(r, data, length, device_offset, nand);
}

#include <unistd.h>

#include <cstring>

#include "flash/flash_texts.h"
#include "flash/flash_writer.h"
#include "flash/mtd_platform.h"
#include "flash/report.h"
#include "flash/write_exact.h"

namespace {

// Sized for the largest geometry accepted below (2048/64). The padded last
// page of the raw layout and the OOB bytes of the current page live here;
// their contents mean nothing from one call to the next.
uint8_t nand_page_buf[2048];
uint8_t nand_oob_buf[64];

// The geometries whose OOB area fits nand_oob_buf and whose page layout the
// kernel's MEMGETOOBSEL can describe.
bool geometry_accepted(uint32_t writesize, uint32_t oobsize) {
  return (writesize == 512 && oobsize == 16) || (writesize == 256 && oobsize == 8) ||
         (writesize == 2048 && oobsize == 64);
}

// Copies the free OOB regions of one page's input into nand_oob_buf; the
// other bytes stay 0xFF, so the driver alone fills its ECC positions.
// Regions reaching past the OOB area are cut off there.
void place_free_oob(const nand_oobinfo& layout, const uint8_t* input, uint32_t oobsize) {
  for (const auto& region : layout.oobfree) {
    const uint32_t offset = region[0];
    uint32_t length = region[1];
    if (length == 0) break;
    if (offset >= oobsize) continue;
    if (length > oobsize - offset) length = oobsize - offset;
    std::memcpy(nand_oob_buf + offset, input + offset, length);
  }
}

// The bad-block walk at the start of an erase block: moves *offset past every
// bad erase block it meets. Returns false after a failed query. It does not
// stop at the device end, so a bad last block leads to a query at the end
// of the partition, which the driver refuses.
bool skip_bad_blocks(int device, const mtd_info_user& info, uint32_t passed_offset, bool oob, uint32_t* offset,
                     bool* queried, uint32_t* last_block, int32_t verbose) {
  for (;;) {
    const uint32_t block = *offset - *offset % info.erasesize;
    if (*queried && block == *last_block) return true;
    *queried = true;
    *last_block = block;
    if (verbose) flash_report(FLASH_MSG_WRITING, passed_offset, block, oob ? FLASH_LAYOUT_OOB : FLASH_LAYOUT_RAW);
    const loff_t where = block;
    const int bad = mtd_platform_get_bad_block(device, &where);
    if (bad < 0) {
      flash_report(FLASH_MSG_BAD_QUERY_FAILED);
      return false;
    }
    if (bad == 0) return true;
    flash_report(FLASH_MSG_BAD_BLOCK, block, block);
    *offset = block + info.erasesize;
  }
}

}  // namespace

int32_t mtd_write_nand(int device, const uint8_t* data, int32_t length, uint32_t* device_offset, int32_t layout,
                       int32_t verbose, int output) {
  if (layout != FLASH_DATA_RAW && layout != FLASH_DATA_OOB) {
    flash_report(FLASH_MSG_UNKNOWN_LAYOUT);
    return -1;
  }
  const bool oob = layout == FLASH_DATA_OOB;
  const bool to_device = output < 0;
  const int out = to_device ? device : output;

  mtd_info_user info{};
  if (mtd_platform_get_info(device, &info) < 0) {
    flash_report(FLASH_MSG_GETINFO_FAILED);
    return -1;
  }
  if (!geometry_accepted(info.writesize, info.oobsize)) {
    flash_report(FLASH_MSG_NOT_NAND);
    return -1;
  }
  if (info.erasesize == 0 || info.erasesize % info.writesize != 0) {
    flash_report(MTD_MSG_BAD_GEOMETRY, info.erasesize, info.writesize);
    return -1;
  }
  nand_oobinfo oob_layout{};
  if (oob) {
    if (mtd_platform_get_oob_sel(device, &oob_layout) < 0) {
      flash_report(FLASH_MSG_GETOOBSEL_FAILED);
      return -1;
    }
    std::memset(nand_oob_buf, 0xFF, sizeof nand_oob_buf);
  }
  const uint32_t page_length = info.writesize + (oob ? info.oobsize : 0);
  if (length < 0) length = 0;
  if (oob && length % page_length != 0) {
    flash_report(FLASH_MSG_NOT_PAGE_ALIGNED, length, static_cast<int>(page_length));
    return -1;
  }
  // Only whole pages count: a short last page of the raw layout is padded
  // into a page that the size test does not see.
  if (uint64_t(uint32_t(length) / page_length) * info.writesize > uint32_t(info.size - *device_offset)) {
    flash_report(FLASH_MSG_NAND_TOO_BIG, length, static_cast<int>(page_length), info.oobsize, info.size);
    return -1;
  }

  uint32_t offset = *device_offset;
  uint32_t remaining = static_cast<uint32_t>(length);
  bool queried = false;
  uint32_t last_block = 0;
  while (remaining > 0 && offset < info.size) {
    if (!skip_bad_blocks(device, info, *device_offset, oob, &offset, &queried, &last_block, verbose)) return -1;

    const uint8_t* page;
    if (remaining < info.writesize) {
      if (oob) break;  // cannot happen: whole pages were checked above
      std::memcpy(nand_page_buf, data, remaining);
      std::memset(nand_page_buf + remaining, 0xFF, info.writesize - remaining);
      page = nand_page_buf;
      remaining = 0;
    } else {
      page = data;
      data += info.writesize;
      remaining -= info.writesize;
    }

    if (oob) {
      place_free_oob(oob_layout, data, info.oobsize);
      data += info.oobsize;
      remaining -= info.oobsize;
      // The OOB bytes reach the chip before the page's data.
      if (to_device) {
        const mtd_oob_buf request{offset, info.oobsize, nand_oob_buf};
        if (mtd_platform_write_oob(device, &request) < 0) {
          flash_report(FLASH_MSG_WRITEOOB_FAILED);
          return -1;
        }
      }
    }

    if (mtd_platform_lseek(device, offset, SEEK_SET) < 0) {
      flash_report(FLASH_MSG_LSEEK_FAILED);
      return -1;
    }
    if (!flash_write_exact(out, page, info.writesize)) {
      flash_report(FLASH_MSG_WRITE_FAILED);
      return -1;
    }
    // A simulation file holds what the chip would: page, then its OOB area.
    if (oob && !to_device && !flash_write_exact(out, nand_oob_buf, info.oobsize)) {
      flash_report(FLASH_MSG_WRITE_FAILED);
      return -1;
    }
    offset += info.writesize;
  }

  *device_offset = offset;
  if (remaining > 0) {
    flash_report(FLASH_MSG_NAND_NO_FIT);
    return -1;
  }
  return 0;
}

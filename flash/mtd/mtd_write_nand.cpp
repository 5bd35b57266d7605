// SPDX-License-Identifier: Apache-2.0
// The NAND writer: page by page from the caller's device offset, every
// erase block checked for bad before its first page, the OOB bytes of the
// OOB layout placed in the driver's free regions.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/nand_oob.h"
#include "flash/mtd/report.h"
#include "flash/mtd/write_exact.h"

namespace {

// Sized for the largest geometry accepted below (2048/64). The padded last
// page of the raw layout and the OOB bytes of the current page live here;
// their contents mean nothing from one call to the next.
uint8_t nand_page_buf[2048];
uint8_t nand_oob_buf[64];


// One call of the writer: what it was asked for, the geometry it found and
// where it stands.
struct NandWrite {
  int device;       // the chip: geometry, bad-block answers, positioning, OOB writes
  int simulation;   // the file that receives the pages in a simulation run, or -1
  bool oob;         // every page of the input is followed by its OOB bytes
  bool verbose;
  mtd_info_user info;
  nand_oobinfo oob_layout;
  uint32_t page_length;  // input bytes per page: the page, plus its OOB bytes in the OOB layout
  uint32_t start;        // device offset of the call, shown when an erase block is entered
  uint32_t offset;       // device offset of the next page
  bool entered;          // whether entered_block is the erase block being written
  uint32_t entered_block;
  // --markbad (on the chip only: a simulation file does not wear): what the
  // call put into the erase block being written began at block_data, with
  // block_remaining bytes left; moved says that a worn block's data were
  // moved on, so the next block entered is erased first.
  bool mark_bad;
  const uint8_t* block_data;
  uint32_t block_remaining;
  bool moved;
};

// The outcome of one page: written, failed with EIO on a chip where
// --markbad lets the block be marked bad (no line yet), or failed (after
// its line).
enum class PageResult { kWritten, kWorn, kFailed };

// Where the page data go: the simulation file when there is one, else the
// chip itself.
int page_sink(const NandWrite& w) { return w.simulation >= 0 ? w.simulation : w.device; }

// Reads the geometry (and the OOB layout) and checks that length bytes of
// input can be written from the device offset. False after its line.
bool check_request(NandWrite* w, int32_t layout, int32_t* length) {
  if (layout != FLASH_DATA_RAW && layout != FLASH_DATA_OOB) {
    flash_refuse(EINVAL, FLASH_MSG_UNKNOWN_LAYOUT);
    return false;
  }
  w->oob = layout == FLASH_DATA_OOB;
  if (mtd_platform_get_info(w->device, &w->info) < 0) {
    bk_report(FLASH_MSG_GETINFO_FAILED);
    return false;
  }
  const mtd_info_user& info = w->info;
  if (!mtd_nand_geometry_accepted(info.writesize, info.oobsize)) {
    flash_refuse(EINVAL, FLASH_MSG_NOT_NAND);
    return false;
  }
  if (info.erasesize == 0 || info.erasesize % info.writesize != 0) {
    flash_refuse(EINVAL, MTD_MSG_BAD_GEOMETRY, info.erasesize, info.writesize);
    return false;
  }
  if (w->oob) {
    if (mtd_platform_get_oob_sel(w->device, &w->oob_layout) < 0) {
      bk_report(FLASH_MSG_GETOOBSEL_FAILED);
      return false;
    }
    std::memset(nand_oob_buf, 0xFF, sizeof nand_oob_buf);
  }
  w->page_length = info.writesize + (w->oob ? info.oobsize : 0);
  if (*length < 0) *length = 0;
  if (w->oob && *length % w->page_length != 0) {
    flash_refuse(EINVAL, FLASH_MSG_NOT_PAGE_ALIGNED, *length, static_cast<int>(w->page_length));
    return false;
  }
  // Only whole pages count: a short last page of the raw layout is padded
  // into a page that the size test does not see.
  if (uint64_t(uint32_t(*length) / w->page_length) * info.writesize > uint32_t(info.size - w->start)) {
    flash_refuse(ENOSPC, FLASH_MSG_NAND_TOO_BIG, *length, static_cast<int>(w->page_length), info.oobsize, info.size);
    return false;
  }
  return true;
}

// Called before every page: when the page opens an erase block not yet
// entered, asks whether that block is bad and moves the offset past every
// bad block it meets. False after a failed query, and when the bad blocks
// have pushed the data past the end of the partition: there is no block
// left to ask about, and the operator needs to hear that the data did not
// fit, not the driver's refusal of a query beyond the end.
bool enter_erase_block(NandWrite* w) {
  for (;;) {
    const uint32_t block = w->offset - w->offset % w->info.erasesize;
    if (w->entered && block == w->entered_block) return true;
    if (block >= w->info.size) {
      flash_refuse(ENOSPC, FLASH_MSG_NAND_NO_FIT);
      return false;
    }
    w->entered = true;
    w->entered_block = block;
    if (w->verbose) bk_report(FLASH_MSG_WRITING, w->start, block, w->oob ? FLASH_LAYOUT_OOB : FLASH_LAYOUT_RAW);
    const loff_t where = block;
    const int bad = mtd_platform_get_bad_block(w->device, &where);
    if (bad < 0) {
      bk_report(FLASH_MSG_BAD_QUERY_FAILED);
      return false;
    }
    if (bad == 0) return true;
    bk_report(FLASH_MSG_BAD_BLOCK, block, block);
    w->offset = block + w->info.erasesize;
  }
}

// A program that failed with EIO under --markbad: the block is worn and
// the caller moves its data, without the failure line.
bool worn_out(const NandWrite& w) { return w.mark_bad && errno == EIO; }

// Writes one page at the offset and moves the offset past it. oob_input is
// the page's OOB bytes in the OOB layout, null in the raw one.
PageResult write_page(NandWrite* w, const uint8_t* page, const uint8_t* oob_input) {
  const uint32_t oobsize = w->info.oobsize;
  if (oob_input != nullptr) {
    // The other bytes stay 0xFF, so the driver alone fills its ECC positions.
    nand_copy_free_oob(w->oob_layout, oob_input, oobsize, nand_oob_buf);
    // On the chip the OOB bytes go in before the page's data.
    const mtd_oob_buf request{w->offset, oobsize, nand_oob_buf};
    if (w->simulation < 0 && mtd_platform_write_oob(w->device, &request) < 0) {
      if (worn_out(*w)) return PageResult::kWorn;
      bk_report(FLASH_MSG_WRITEOOB_FAILED);
      return PageResult::kFailed;
    }
  }
  if (mtd_platform_lseek(w->device, w->offset, SEEK_SET) < 0) {
    bk_report(FLASH_MSG_LSEEK_FAILED);
    return PageResult::kFailed;
  }
  if (!flash_write_exact(page_sink(*w), page, w->info.writesize)) {
    if (worn_out(*w)) return PageResult::kWorn;
    bk_report(FLASH_MSG_WRITE_FAILED);
    return PageResult::kFailed;
  }
  // A simulation file holds what the chip would: page, then its OOB area.
  if (oob_input != nullptr && w->simulation >= 0 && !flash_write_exact(w->simulation, nand_oob_buf, oobsize)) {
    bk_report(FLASH_MSG_WRITE_FAILED);
    return PageResult::kFailed;
  }
  w->offset += w->info.writesize;
  return PageResult::kWritten;
}

// --markbad: marks an erase block bad after its erase or a program in it
// failed with EIO. False (after a line) when the mark cannot be set; the
// failure then stands.
bool mark_block_bad(const NandWrite& w, uint32_t block) {
  const loff_t where = block;
  if (mtd_platform_set_bad_block(w.device, &where) == 0) return true;
  bk_report(MTD_MSG_SET_BAD_FAILED);
  return false;
}

// --markbad, after a program in the block being written failed: marks the
// block bad and winds the input back to what the call put into it, to be
// written again from the next block on. False after a line.
bool move_worn_block(NandWrite* w, const uint8_t** data, uint32_t* remaining) {
  const uint32_t block = w->entered_block;
  if (!mark_block_bad(*w, block)) return false;
  bk_report(FLASH_MSG_WRITE_MARKED_BAD, block, w->offset);
  *data = w->block_data;
  *remaining = w->block_remaining;
  w->offset = block + w->info.erasesize;
  w->moved = true;
  return true;
}

// How the erase block that the next page opens stands.
enum class BlockReady {
  kReady,    // the page can be written at the offset
  kMovedOn,  // the block wore out on its erase and is marked bad: the offset moved past it
  kFailed,   // after a failure line
};

// --markbad: the block that takes a worn block's data is erased once more
// first (it may hold pages of an earlier run); when that erase fails with
// EIO it is marked bad too and the offset moves past it.
BlockReady erase_for_moved_data(NandWrite* w) {
  const uint32_t block = w->entered_block;
  const erase_info_user erase{block, w->info.erasesize};
  if (mtd_platform_erase(w->device, &erase) == 0) {
    w->moved = false;
    return BlockReady::kReady;
  }
  bk_report(MTD_MSG_ERASE_FAILED);
  if (errno != EIO || !mark_block_bad(*w, block)) return BlockReady::kFailed;
  bk_report(MTD_MSG_ERASE_MARKED_BAD, block);
  w->offset = block + w->info.erasesize;
  return BlockReady::kMovedOn;
}

// Before every page: enters the erase block at the offset (bad ones passed
// over); when that is a block not entered before, notes where the data the
// call puts into it begin, and after moved data erases it first.
BlockReady open_page_block(NandWrite* w, const uint8_t* data, uint32_t remaining) {
  const bool was_entered = w->entered;
  const uint32_t was_block = w->entered_block;
  if (!enter_erase_block(w)) return BlockReady::kFailed;
  if (was_entered && w->entered_block == was_block) return BlockReady::kReady;
  w->block_data = data;
  w->block_remaining = remaining;
  return w->moved ? erase_for_moved_data(w) : BlockReady::kReady;
}

// The input of one page: its data, and in the OOB layout its OOB bytes.
struct PageInput {
  const uint8_t* page;  // nullptr: no whole page left in the OOB layout
  const uint8_t* oob;   // nullptr in the raw layout
};

// Takes the next page off the input (a short last page of the raw layout
// padded with 0xFF to a whole page); data and remaining move past it.
PageInput take_page(const NandWrite& w, const uint8_t** data, uint32_t* remaining) {
  const uint32_t writesize = w.info.writesize;
  PageInput in{*data, nullptr};
  if (*remaining >= writesize) {
    *data += writesize;
    *remaining -= writesize;
  } else {
    if (w.oob) return PageInput{nullptr, nullptr};  // cannot happen: check_request let only whole pages through
    std::memcpy(nand_page_buf, *data, *remaining);
    std::memset(nand_page_buf + *remaining, 0xFF, writesize - *remaining);
    in.page = nand_page_buf;
    *remaining = 0;
  }
  if (w.oob) {
    in.oob = *data;
    *data += w.info.oobsize;
    *remaining -= w.info.oobsize;
  }
  return in;
}

// A writer call from offset, before it has read the geometry.
NandWrite nand_write_for(const FlashWriteTo& to, uint32_t offset) {
  NandWrite w{};
  w.device = to.device;
  w.simulation = to.simulation;
  w.verbose = to.verbose;
  w.mark_bad = to.mark_bad && to.simulation < 0;
  w.start = offset;
  w.offset = offset;
  return w;
}

}  // namespace

// The geometries whose OOB area fits nand_oob_buf and whose page layout the
// kernel's MEMGETOOBSEL can describe.
bool mtd_nand_geometry_accepted(uint32_t writesize, uint32_t oobsize) {
  return (writesize == 512 && oobsize == 16) || (writesize == 256 && oobsize == 8) ||
         (writesize == 2048 && oobsize == 64);
}

int32_t mtd_write_nand(const FlashWriteTo& to, const uint8_t* data, int32_t length, uint32_t* device_offset) {
  NandWrite w = nand_write_for(to, *device_offset);
  if (!check_request(&w, to.layout, &length)) return BK_ERRNO;
  uint32_t remaining = static_cast<uint32_t>(length);
  while (remaining > 0 && w.offset < w.info.size) {
    const BlockReady opened = open_page_block(&w, data, remaining);
    if (opened == BlockReady::kFailed) return BK_ERRNO;
    if (opened == BlockReady::kMovedOn) continue;
    const PageInput in = take_page(w, &data, &remaining);
    if (in.page == nullptr) break;
    const PageResult written = write_page(&w, in.page, in.oob);
    if (written == PageResult::kFailed) return BK_ERRNO;
    if (written == PageResult::kWorn && !move_worn_block(&w, &data, &remaining)) return BK_ERRNO;
  }
  *device_offset = w.offset;
  if (remaining > 0) {
    flash_refuse(ENOSPC, FLASH_MSG_NAND_NO_FIT);
    return BK_ERRNO;
  }
  return BK_OK;
}

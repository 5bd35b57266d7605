// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/flash_changed.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/heap_buffer.h"
#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_erase.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/mtd_target.h"
#include "flash/mtd/nand_oob.h"
#include "flash/mtd/stop_request.h"

namespace {

// Room for the OOB area of one page; the largest NAND pages in use carry
// far less (2048/64, 4096/224).
constexpr uint32_t kOobMax = 1024;

// Why an erase block counts as changed, for its -V line.
struct Difference {
  enum Kind { kNone, kData, kOob, kEcc, kUnreadable } kind = kNone;
  unsigned long long at = 0;  // kData: where the first differing byte lies
  uint32_t page = 0;          // kOob: the page, and the byte in its OOB area
  uint32_t byte = 0;
  const char* what = nullptr;  // kData: where was read; kUnreadable: what could not be
  int error = 0;               // kUnreadable: errno of the failed call
};

Difference differs_at(const char* what, unsigned long long at) {
  Difference d;
  d.kind = Difference::kData;
  d.what = what;
  d.at = at;
  return d;
}

Difference unreadable(const char* what) {
  Difference d;
  d.kind = Difference::kUnreadable;
  d.what = what;
  d.error = errno;
  return d;
}

// The first byte where got differs from want, or n.
uint32_t first_difference(const uint8_t* want, const uint8_t* got, uint32_t n) {
  if (std::memcmp(want, got, n) == 0) return n;
  uint32_t i = 0;
  while (want[i] == got[i]) ++i;
  return i;
}

// The first byte of got that is not 0xFF (erased), or n.
uint32_t first_not_erased(const uint8_t* got, uint32_t n) {
  uint32_t i = 0;
  // Word by word where it can: most blocks are compared to the end.
  while (i + sizeof(uint64_t) <= n) {
    uint64_t word;
    std::memcpy(&word, got + i, sizeof word);
    if (word != ~uint64_t(0)) break;
    i += sizeof word;
  }
  while (i < n && got[i] == 0xFF) ++i;
  return i;
}

// Reads n bytes at offset in as many calls as it takes; a read that ends
// early fails with ENODATA.
bool read_at(int fd, off_t offset, uint8_t* into, uint32_t n) {
  if (mtd_platform_lseek(fd, offset, SEEK_SET) != offset) return false;
  uint32_t got = 0;
  while (got < n) {
    const ssize_t r = mtd_platform_read(fd, into + got, n - got);
    if (r <= 0) {
      if (r == 0) errno = ENODATA;
      return false;
    }
    got += static_cast<uint32_t>(r);
  }
  return true;
}

// The geometry as the writers see it, with the free OOB bytes as a mask.
struct Chip {
  mtd_info_user info{};
  bool nand = false;
  bool oob = false;  // the OOB layout on NAND
  nand_oobinfo layout{};
  uint8_t free_mask[kOobMax] = {};
};

// Reads n bytes of the device at offset while watching the ECC statistics:
// a read that the driver counted as failed makes the block changed, even
// though read() hands the (damaged) data over.
Difference read_watched(int device, uint32_t offset, uint8_t* into, uint32_t n) {
  mtd_ecc_stats before{};
  mtd_ecc_stats after{};
  if (mtd_platform_ecc_stats(device, &before) < 0) return unreadable(FLASH_CHANGED_ECC_STATS);
  if (!read_at(device, offset, into, n)) return unreadable("it");
  if (mtd_platform_ecc_stats(device, &after) < 0) return unreadable(FLASH_CHANGED_ECC_STATS);
  Difference d;
  if (after.failed != before.failed) d.kind = Difference::kEcc;
  return d;
}

// One page as it was read from the device or the simulation file.
struct PageRead {
  const uint8_t* data;
  const uint8_t* oob;  // its OOB area (the OOB layout only)
  // On the device only the free OOB bytes are ours (the driver writes its
  // ECC bytes itself); a simulation file holds the whole area as the
  // writer wrote it, 0xFF outside the free regions.
  bool whole_oob;
  uint32_t offset;     // where the page lies, for the line of a difference
};

// One page of the chunk as the NAND writer programs it, compared with what
// the erase block holds. input/left: the chunk's bytes from this page on,
// none left for the pages past the chunk, which the erase left at 0xFF.
// Returns the input bytes the page took.
uint32_t compare_nand_page(const Chip& chip, const uint8_t* input, uint32_t left, const PageRead& read,
                           const char* where, Difference* d) {
  const uint32_t ws = chip.info.writesize;
  const uint32_t n = left < ws ? left : ws;
  uint32_t i = first_difference(input, read.data, n);
  if (i == n) i = n + first_not_erased(read.data + n, ws - n);
  if (i < ws) {
    *d = differs_at(where, uint64_t(read.offset) + i);
    return 0;
  }
  if (!chip.oob) return n;
  uint8_t want[kOobMax];
  std::memset(want, 0xFF, chip.info.oobsize);
  if (left > 0) nand_copy_free_oob(chip.layout, input + ws, chip.info.oobsize, want);
  for (uint32_t b = 0; b < chip.info.oobsize; ++b) {
    if ((read.whole_oob || chip.free_mask[b]) && want[b] != read.oob[b]) {
      d->kind = Difference::kOob;
      d->page = read.offset;
      d->byte = b;
      return 0;
    }
  }
  return left > 0 ? ws + chip.info.oobsize : 0;
}

// The erase block at block on the device against the chunk.
Difference compare_device_block(const FlashChanged& c, const Chip& chip, const uint8_t* data, uint32_t length,
                                uint32_t block) {
  const mtd_info_user& info = chip.info;
  const uint32_t span = info.size - block < info.erasesize ? info.size - block : info.erasesize;
  Difference d = read_watched(c.device, block, c.buffer, span);
  if (d.kind != Difference::kNone) return d;
  if (!chip.nand) {
    const uint32_t n = length < span ? length : span;
    uint32_t i = first_difference(data, c.buffer, n);
    if (i == n) i = n + first_not_erased(c.buffer + n, span - n);
    if (i < span || length > span) return differs_at(c.where, uint64_t(block) + (i < span ? i : span));
    return d;
  }
  uint32_t pos = 0;
  for (uint32_t page = 0; page < span / info.writesize; ++page) {
    const uint32_t at = block + page * info.writesize;
    uint8_t oob_read[kOobMax];
    if (chip.oob) {
      mtd_oob_buf request{at, info.oobsize, oob_read};
      if (mtd_platform_read_oob(c.device, &request) < 0) return unreadable("its oob");
    }
    const uint32_t left = length - pos;
    const PageRead read{c.buffer + page * info.writesize, oob_read, false, at};
    const uint32_t took = compare_nand_page(chip, data + pos, left, read, c.where, &d);
    if (d.kind != Difference::kNone) return d;
    pos += took;
  }
  if (pos < length) return differs_at(c.where, uint64_t(block) + span);  // cannot happen: one chunk, one block
  return d;
}

// How many bytes the chunk takes in a simulation file: every page whole
// (a short last page padded with 0xFF), in the OOB layout each followed
// by its OOB area; on other devices the chunk itself.
uint32_t file_length(const Chip& chip, uint32_t length) {
  if (!chip.nand || chip.oob) return length;
  const uint32_t ws = chip.info.writesize;
  return (length + ws - 1) / ws * ws;
}

// The chunk against the simulation file from where it stands; the file is
// left where it stood.
Difference compare_file(const FlashChanged& c, const Chip& chip, const uint8_t* data, uint32_t length) {
  const off_t start = mtd_platform_lseek(c.output, 0, SEEK_CUR);
  if (start < 0) return unreadable(c.where);
  const uint32_t n = file_length(chip, length);
  Difference d;
  if (n > c.buffer_size) {
    d = differs_at(c.where, static_cast<unsigned long long>(start));
  } else if (!read_at(c.output, start, c.buffer, n)) {
    d = errno == ENODATA ? differs_at(c.where, static_cast<unsigned long long>(start)) : unreadable(c.where);
  } else if (!chip.nand) {
    const uint32_t i = first_difference(data, c.buffer, n);
    if (i < n) d = differs_at(c.where, static_cast<unsigned long long>(start) + i);
  } else {
    const uint32_t ws = chip.info.writesize;
    const uint32_t unit = ws + (chip.oob ? chip.info.oobsize : 0);
    uint32_t pos = 0;
    for (uint32_t at = 0; at < n && d.kind == Difference::kNone; at += unit) {
      const uint8_t* page = c.buffer + at;
      const PageRead read{page, page + ws, true, static_cast<uint32_t>(start) + at};
      const uint32_t took = compare_nand_page(chip, data + pos, length - pos, read, c.where, &d);
      if (d.kind == Difference::kOob) {
        // A file has no OOB area of its own: name the byte in the file.
        d = differs_at(c.where, static_cast<unsigned long long>(start) + at + ws + d.byte);
      }
      pos += took;
    }
  }
  mtd_platform_lseek(c.output, start, SEEK_SET);
  return d;
}

void report_difference(const Difference& d, uint32_t block) {
  switch (d.kind) {
    case Difference::kNone: break;
    case Difference::kData: bk_report(FLASH_MSG_CHANGED_DIFFERS, block, d.what, d.at); break;
    case Difference::kOob: bk_report(FLASH_MSG_CHANGED_OOB_DIFFERS, block, d.page, d.byte); break;
    case Difference::kEcc: bk_report(FLASH_MSG_CHANGED_ECC, block); break;
    case Difference::kUnreadable:
      errno = d.error;
      bk_report(FLASH_MSG_CHANGED_UNREADABLE, block, d.what);
      break;
  }
}

// MEMGETBADBLOCK: 1 bad, 0 good, -1 failed (errno set).
int bad_block(int device, uint32_t block) {
  const loff_t where = block;
  const int bad = mtd_platform_get_bad_block(device, &where);
  return bad < 0 ? -1 : bad > 0 ? 1 : 0;
}

// The first good erase block at or after offset, as the NAND writer looks
// for it (every other writer takes the offset as it is). False when the
// writer would fail there itself: a query that fails, no good block before
// the partition's end.
bool locate_block(const FlashChanged& c, const Chip& chip, uint32_t offset, uint32_t* block) {
  const uint32_t eb = chip.info.erasesize;
  uint64_t at = offset - offset % eb;
  if (!chip.nand) {
    *block = static_cast<uint32_t>(at);
    return offset < chip.info.size;
  }
  for (; at < chip.info.size; at += eb) {
    const int bad = bad_block(c.device, static_cast<uint32_t>(at));
    if (bad < 0) return false;
    if (bad == 0) {
      *block = static_cast<uint32_t>(at);
      return true;
    }
  }
  return false;
}

// Erases the erase block that a changed chunk goes to. With --markbad, a
// block that cannot be erased is marked bad and the next good one is
// erased in its place, where the writer will then put the chunk. BK_OK, or
// BK_FAILED after the erase's lines.
int32_t erase_for_chunk(const FlashChanged& c, const Chip& chip, uint32_t block) {
  for (;;) {
    const erase_info_user erase{block, chip.info.erasesize};
    if (mtd_platform_erase(c.device, &erase) == 0) return BK_OK;
    bk_report(MTD_MSG_ERASE_FAILED);
    if (!mtd_mark_erase_failure_bad(c.device, block, chip.nand, c.mark_bad)) return BK_FAILED;
    // No good block left: the writer finds none either and says so.
    if (!locate_block(c, chip, block + chip.info.erasesize, &block)) return BK_OK;
  }
}

// The geometry; false when it cannot be read or compared, and the chunk
// then goes to the writer as changed.
bool read_chip(const FlashChanged& c, Chip* chip) {
  if (mtd_platform_get_info(c.device, &chip->info) < 0) return false;
  const mtd_info_user& info = chip->info;
  if (!mtd_geometry_usable(info.erasesize, info.writesize) || info.oobsize > kOobMax) return false;
  chip->nand = c.kind == MTD_KIND_NAND;
  chip->oob = chip->nand && c.layout == FLASH_DATA_OOB;
  if (chip->oob) {
    if (mtd_platform_get_oob_sel(c.device, &chip->layout) < 0) return false;
    uint8_t ones[kOobMax];
    std::memset(ones, 1, sizeof ones);
    nand_copy_free_oob(chip->layout, ones, info.oobsize, chip->free_mask);
  }
  return true;
}

// Whether the chunk can be compared as one erase block: the erase size in
// the buffer, and a chunk that fills no more than one erase block.
bool comparable(const FlashChanged& c, const Chip& chip, uint32_t length) {
  const mtd_info_user& info = chip.info;
  if (info.erasesize > c.buffer_size) return false;
  if (!chip.nand) return length <= info.erasesize;
  const uint32_t unit = info.writesize + (chip.oob ? info.oobsize : 0);
  if (chip.oob && length % unit != 0) return false;
  return (uint64_t(length) + unit - 1) / unit <= info.erasesize / info.writesize;
}

}  // namespace

namespace {

// A chunk whose erase block cannot be compared although the geometry can
// be read (no OOB layout, an OOB area larger than any known): changed.
// When the geometry cannot be read or used at all, the writer asks the same
// and refuses the chunk before anything is programmed.
int32_t changed_uncompared(const FlashChanged& c, Chip* chip, uint32_t offset) {
  if (mtd_platform_get_info(c.device, &chip->info) < 0 ||
      !mtd_geometry_usable(chip->info.erasesize, chip->info.writesize)) {
    return c.dry ? 1 : 0;
  }
  chip->nand = c.kind == MTD_KIND_NAND;
  if (c.tally != nullptr) c.tally->rewritten += 1;
  uint32_t block;
  if (c.dry) return 1;
  if (c.output >= 0 || !locate_block(c, *chip, offset, &block)) return 0;
  return erase_for_chunk(c, *chip, block);
}

// A chunk kept (or, in discard mode, only counted): what the writer would
// have said and done, without the writing. Discard mode calls no writer,
// so it prints no bad-block lines either. same: the chunk was there
// already (in discard mode it may not have been). Returns 1.
int32_t keep_chunk(const FlashChanged& c, const Chip& chip, uint32_t length, uint32_t block, bool same,
                   uint32_t* offset) {
  const uint32_t eb = chip.info.erasesize;
  if (!c.dry) {
    for (uint32_t bad = *offset - *offset % eb; bad < block; bad += eb) bk_report(FLASH_MSG_BAD_BLOCK, bad, bad);
    if (c.output >= 0) mtd_platform_lseek(c.output, file_length(chip, length), SEEK_CUR);
  }
  if (same && c.verbose) bk_report(FLASH_MSG_CHANGED_KEPT, block);
  if (!chip.nand) {
    *offset += length;
  } else {
    const uint32_t unit = chip.info.writesize + (chip.oob ? chip.info.oobsize : 0);
    *offset = block + (length + unit - 1) / unit * chip.info.writesize;
  }
  return 1;
}

}  // namespace

int32_t flash_changed_chunk(const FlashChanged& c, const uint8_t* data, uint32_t length, uint32_t* offset) {
  Chip chip;
  if (!read_chip(c, &chip)) return changed_uncompared(c, &chip, *offset);
  uint32_t block;
  if (!locate_block(c, chip, *offset, &block)) {
    if (c.tally != nullptr) c.tally->rewritten += 1;
    return c.dry ? 1 : 0;
  }

  Difference d;
  if (!comparable(c, chip, length)) {
    d = differs_at(c.where, block);
  } else if (c.output >= 0) {
    d = compare_file(c, chip, data, length);
  } else {
    d = compare_device_block(c, chip, data, length, block);
  }

  const bool same = d.kind == Difference::kNone;
  if (c.tally != nullptr) (same ? c.tally->kept : c.tally->rewritten) += 1;
  if (!same && c.verbose) report_difference(d, block);
  if (!same && !c.dry) return c.output >= 0 ? 0 : erase_for_chunk(c, chip, block);
  return keep_chunk(c, chip, length, block, same, offset);
}

namespace {

// The bad-block rules of the erase of a whole partition, for the erase
// block at at: kSkip a bad one, kErase a good one (or any once the device
// said it keeps no bad-block table, *check_bad then false), kFailed after
// the line when the question fails (NAND must answer it).
enum class RestBlock { kErase, kSkip, kFailed };
RestBlock rest_block(int device, bool nand, bool verbose, uint32_t at, bool* check_bad) {
  if (!*check_bad) return RestBlock::kErase;
  const int bad = bad_block(device, at);
  if (bad > 0) {
    if (verbose) bk_report(MTD_MSG_SKIP_BAD, at);
    return RestBlock::kSkip;
  }
  if (bad == 0) return RestBlock::kErase;
  if (errno != EOPNOTSUPP) {
    bk_report(MTD_MSG_BAD_QUERY_FAILED);
    return RestBlock::kFailed;
  }
  *check_bad = false;
  if (!nand) return RestBlock::kErase;
  bk_report(MTD_MSG_NO_BAD_CHECK);
  return RestBlock::kFailed;
}

// Erased: every data byte and, on NAND, every OOB byte 0xFF, read without
// an ECC failure. A page programmed with 0xFF data may carry ECC bytes that
// a later program of the page would collide with.
bool reads_erased(int device, const mtd_info_user& info, uint32_t at, uint8_t* buffer) {
  bool erased = read_watched(device, at, buffer, info.erasesize).kind == Difference::kNone &&
                first_not_erased(buffer, info.erasesize) == info.erasesize;
  const bool nand = info.type == MTD_NANDFLASH;
  for (uint32_t page = 0; erased && nand && info.oobsize > 0 && page < info.erasesize / info.writesize; ++page) {
    uint8_t oob[kOobMax];
    mtd_oob_buf request{at + page * info.writesize, info.oobsize, oob};
    erased = mtd_platform_read_oob(device, &request) == 0 && first_not_erased(oob, info.oobsize) == info.oobsize;
  }
  return erased;
}

// The partition's geometry, usable for the erase blocks past the data.
// False after the line.
bool rest_geometry(int device, mtd_info_user* info) {
  if (mtd_platform_get_info(device, info) < 0) {
    bk_report(MTD_MSG_GETINFO_FAILED);
    return false;
  }
  if (!mtd_geometry_usable(info->erasesize, info->writesize) || info->oobsize > kOobMax) {
    bk_report(MTD_MSG_BAD_GEOMETRY, info->erasesize, info->writesize);
    return false;
  }
  return true;
}

}  // namespace

int32_t flash_changed_rest(int device, bool verbose, bool mark_bad, uint32_t offset, FlashChangedTally* tally) {
  mtd_info_user info{};
  if (!rest_geometry(device, &info)) return BK_ERRNO;
  HeapBuffer buffer(info.erasesize);
  if (!buffer) {
    bk_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(info.erasesize));
    return BK_ERRNO;
  }
  const bool nand = info.type == MTD_NANDFLASH;
  bool check_bad = true;
  bool failed = false;
  const uint64_t first = (uint64_t(offset) + info.erasesize - 1) / info.erasesize * info.erasesize;
  for (uint64_t at64 = first; at64 + info.erasesize <= info.size; at64 += info.erasesize) {
    const uint32_t at = static_cast<uint32_t>(at64);
    if (flash_stop_signal() != 0) return BK_STOPPED;
    const RestBlock kind = rest_block(device, nand, verbose, at, &check_bad);
    if (kind == RestBlock::kFailed) return BK_ERRNO;
    if (kind == RestBlock::kSkip) continue;
    if (reads_erased(device, info, at, buffer.data())) {
      if (tally != nullptr) tally->kept += 1;
      if (verbose) bk_report(FLASH_MSG_CHANGED_ERASED, at);
      continue;
    }
    if (verbose) bk_report(FLASH_MSG_CHANGED_NOT_ERASED, at);
    if (tally != nullptr) tally->erased += 1;
    const erase_info_user erase{at, info.erasesize};
    if (mtd_platform_erase(device, &erase) < 0) {
      bk_report(MTD_MSG_ERASE_FAILED);
      if (!mtd_mark_erase_failure_bad(device, at, nand, mark_bad)) failed = true;
    }
  }
  return failed ? BK_ERRNO : BK_OK;
}

int32_t flash_changed_cut_file(int output) {
  const off_t end = mtd_platform_lseek(output, 0, SEEK_CUR);
  if (end < 0 || mtd_platform_truncate(output, end) < 0) {
    bk_report(FLASH_MSG_CHANGED_CUT_FAILED);
    return BK_FAILED;
  }
  return BK_OK;
}

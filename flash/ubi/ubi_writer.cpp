// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/report.h"
#include "common/result.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/stop_request.h"
#include "flash/mtd/write_exact.h"
#include "flash/ubi/ubi_texts.h"

namespace {

bool all_ff(const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (data[i] != 0xFF) return false;
  return true;
}

uint32_t block_offset(const UbiWriter& w, uint32_t block) { return block * w.to.geometry.erasesize; }

// The next good erase block at or after from, or the block count.
uint32_t next_good(const UbiWriter& w, uint32_t from) {
  const uint32_t count = uint32_t(w.counters->blocks.size());
  while (from < count && w.counters->blocks[from].bad) ++from;
  return from;
}

bool same_but_counter(const UbiEcHeader& a, const UbiEcHeader& b) {
  return a.version == b.version && a.vid_header_offset == b.vid_header_offset && a.data_offset == b.data_offset &&
         a.image_seq == b.image_seq;
}

// Reads erase block `block` from where the data go (the simulation file,
// else the device) into compare. False when it cannot be read whole.
bool read_block(UbiWriter* w, uint32_t block) {
  const int fd = w->to.simulation >= 0 ? w->to.simulation : w->to.device;
  const uint32_t size = w->to.geometry.erasesize;
  if (mtd_platform_lseek(fd, block_offset(*w, block), SEEK_SET) < 0) return false;
  uint32_t got = 0;
  while (got < size) {
    const ssize_t n = mtd_platform_read(fd, w->compare.data() + got, size - got);
    if (n <= 0) return false;
    got += uint32_t(n);
  }
  return true;
}

// Whether erase block `block` already holds header (all but its counter)
// and, after the EC header, data (or 0xFF throughout when data is null).
bool already_there(UbiWriter* w, uint32_t block, const UbiEcHeader& header, const uint8_t* data) {
  if (!read_block(w, block)) return false;
  UbiEcHeader held;
  if (!ubi_ec_header_decode(w->compare.data(), &held) || !same_but_counter(held, header)) return false;
  const uint32_t size = w->to.geometry.erasesize;
  const uint8_t* after = w->compare.data() + UBI_EC_HEADER_SIZE;
  if (data == nullptr) return all_ff(after, size - UBI_EC_HEADER_SIZE);
  return std::memcmp(after, data + UBI_EC_HEADER_SIZE, size - UBI_EC_HEADER_SIZE) == 0;
}

int32_t erase_block(UbiWriter* w, uint32_t block) {
  const erase_info_user erase{block_offset(*w, block), w->to.geometry.erasesize};
  if (mtd_platform_erase(w->to.device, &erase) < 0) {
    bk_report(UBI_MSG_ERASE_FAILED, block);
    return BK_FAILED;
  }
  return BK_OK;
}

bool write_at(int fd, uint32_t offset, const uint8_t* data, uint32_t length) {
  return mtd_platform_lseek(fd, offset, SEEK_SET) >= 0 && flash_write_exact(fd, data, length);
}

// Writes erase block `block`: first_page (its EC header) and then the rest
// of data (null: nothing after the header). The device gets the pages that
// are not all 0xFF up to the last such one; the simulation file gets the
// whole erase block.
int32_t write_block(UbiWriter* w, uint32_t block, const uint8_t* data) {
  const UbiPartitionGeometry& g = w->to.geometry;
  const uint32_t at = block_offset(*w, block);
  if (w->to.simulation >= 0) {
    bool written = write_at(w->to.simulation, at, w->page.data(), g.writesize);
    for (uint32_t off = g.writesize; written && off < g.erasesize; off += g.writesize) {
      const uint8_t* page = data != nullptr ? data + off : nullptr;
      if (page == nullptr) {
        std::memset(w->compare.data(), 0xFF, g.writesize);
        page = w->compare.data();
      }
      written = flash_write_exact(w->to.simulation, page, g.writesize);
    }
    if (!written) bk_report(UBI_MSG_WRITE_FAILED, block);
    return written ? BK_OK : BK_FAILED;
  }
  const int32_t erased = erase_block(w, block);
  if (erased != BK_OK) return erased;
  uint32_t end = g.writesize;
  if (data != nullptr) {
    for (uint32_t off = g.erasesize; off > g.writesize; off -= g.writesize) {
      if (!all_ff(data + off - g.writesize, g.writesize)) {
        end = off;
        break;
      }
    }
  }
  bool written = write_at(w->to.device, at, w->page.data(), g.writesize);
  if (written && end > g.writesize) written = flash_write_exact(w->to.device, data + g.writesize, end - g.writesize);
  if (!written) {
    bk_report(UBI_MSG_WRITE_FAILED, block);
    return BK_FAILED;
  }
  return BK_OK;
}

// A bad block in the simulation file: as erased, so that every later block
// stands at its own place.
int32_t fill_bad(UbiWriter* w, uint32_t block) {
  if (w->to.simulation < 0 || w->to.dry) return BK_OK;
  const UbiPartitionGeometry& g = w->to.geometry;
  std::memset(w->compare.data(), 0xFF, g.erasesize);
  if (!write_at(w->to.simulation, block_offset(*w, block), w->compare.data(), g.erasesize)) {
    bk_report(UBI_MSG_WRITE_FAILED, block);
    return BK_FAILED;
  }
  return BK_OK;
}

// Bad blocks from w->next_block up to (not including) block.
int32_t pass_bad(UbiWriter* w, uint32_t block) {
  for (uint32_t b = w->next_block; b < block; ++b) {
    if (fill_bad(w, b) != BK_OK) return BK_FAILED;
  }
  return BK_OK;
}

// Puts one erase block with header (counter set here) and data (or null)
// at `block`, unless changed_only finds it there already.
int32_t put_block(UbiWriter* w, uint32_t block, const uint8_t* data, UbiEcHeader header) {
  header.counter = ubi_next_counter(*w->counters, block);
  if (w->to.changed_only && already_there(w, block, header, data)) {
    if (w->to.tally != nullptr) w->to.tally->kept += 1;
    if (w->to.verbose) {
      bk_report(UBI_MSG_KEPT, block, static_cast<unsigned long long>(w->counters->blocks[block].header.counter));
    }
    return BK_OK;
  }
  if (w->to.tally != nullptr && w->to.changed_only) {
    if (data != nullptr) {
      w->to.tally->rewritten += 1;
    } else {
      w->to.tally->erased += 1;
    }
  }
  if (w->to.verbose) {
    bk_report(UBI_MSG_BLOCK, block, data != nullptr ? UBI_WHAT_IMAGE : UBI_WHAT_HEADER,
              static_cast<unsigned long long>(header.counter));
  }
  if (w->to.dry) return BK_OK;
  const UbiPartitionGeometry& g = w->to.geometry;
  std::memset(w->page.data(), 0xFF, g.writesize);
  if (data != nullptr) std::memcpy(w->page.data(), data, g.writesize);
  if (data != nullptr) {
    ubi_ec_header_set_counter(w->page.data(), header.counter);
  } else {
    ubi_ec_header_encode(header, w->page.data());
  }
  return write_block(w, block, data);
}

}  // namespace

void ubi_writer_start(UbiWriter* writer, const UbiWriteTo& to, const UbiCounters& counters) {
  *writer = UbiWriter{};
  writer->to = to;
  writer->counters = &counters;
  writer->page.assign(to.geometry.writesize, 0xFF);
  writer->compare.assign(to.geometry.erasesize, 0xFF);
}

int32_t ubi_write_image_block(UbiWriter* w, const uint8_t* data) {
  UbiEcHeader header;
  if (!ubi_ec_header_decode(data, &header) || (w->have_first && !same_but_counter(header, w->first))) {
    bk_report(UBI_MSG_NO_EC_HEADER, w->image_blocks);
    return BK_FAILED;
  }
  if (!w->have_first) {
    w->first = header;
    w->have_first = true;
  }
  const uint32_t block = next_good(*w, w->next_block);
  if (block >= w->counters->blocks.size()) {
    bk_report(UBI_MSG_NO_FIT, w->to.where);
    return BK_FAILED;
  }
  if (pass_bad(w, block) != BK_OK) return BK_FAILED;
  const int32_t put = put_block(w, block, data, header);
  if (put != BK_OK) return put;
  w->next_block = block + 1;
  w->image_blocks += 1;
  return BK_OK;
}

int32_t ubi_write_rest(UbiWriter* w) {
  const uint32_t count = uint32_t(w->counters->blocks.size());
  for (uint32_t block = w->next_block; block < count; ++block) {
    if (flash_stop_signal() != 0) return BK_STOPPED;
    if (w->counters->blocks[block].bad) {
      if (fill_bad(w, block) != BK_OK) return BK_FAILED;
      continue;
    }
    const int32_t put = put_block(w, block, nullptr, w->first);
    if (put != BK_OK) return put;
    w->header_blocks += 1;
  }
  w->next_block = count;
  return BK_OK;
}

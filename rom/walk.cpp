// SPDX-License-Identifier: Apache-2.0
#include "rom/walk.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "rom/open.h"
#include "rom/rom_texts.h"

namespace {

// A read that the image's reader refused as changed is reported once, by
// the mode, with what it left behind; every other failure here.
void rom_report_read_failure(const ImageReader& image, const char* message, const char* path) {
  if (!image.changed()) bk_report(message, path);
}

}  // namespace

int rom_walk_open(RomWalk* walk, const char* path, RomHeader* rom, ImageReader& image) {
  rom_walk_close(walk);
  walk->position = 0;
  walk->index = 0;
  RomFile file;
  if (rom_open(path, &file, image) != BK_OK) return BK_FAILED;
  walk->path = path;
  walk->image = &image;
  walk->kind = file.kind;
  walk->file_size = file.size;
  if (walk->kind == ROM_KIND_ROM) {
    HeaderBuffer rom_buffer{};
    errno = 0;
    if (image_read_full(image, 0, rom_buffer.bytes, ROM_HEADER_SIZE) != static_cast<ssize_t>(ROM_HEADER_SIZE)) {
      rom_report_read_failure(image, ROM_MSG_READ_ROM_HEADER_FAILED, path);
      rom_walk_close(walk);
      return BK_FAILED;
    }
    format_decode_rom_header(rom_buffer.bytes, rom);
    // rom_open accepted at most 128 for this header, so the position fits.
    walk->position = static_cast<int32_t>(rom->hsize);
  }
  return BK_OK;
}

void rom_walk_close(RomWalk* walk) {
  if (walk->image == nullptr) return;
  std::fflush(stdout);
  walk->image = nullptr;
}

unsigned long long rom_changed_at(const ImageReader& image) {
  return image.changed() ? static_cast<unsigned long long>(image.changed_at()) : 0ull;
}

int32_t rom_walk_payload_offset(const RomWalk& walk) {
  return static_cast<int32_t>(static_cast<uint32_t>(walk.position) + walk.header.hsize);
}

bool rom_walk_more(const RomWalk& walk) {
  return image_has(*walk.image, uint32_t(walk.position), ROM_HEADER_SIZE, walk.file_size);
}

int rom_walk_read(RomWalk* walk) {
  if (!walk->image->reaches(walk->position)) {
    bk_report(ROM_MSG_SEEK_BLOCK_FAILED, walk->path);
    return BK_FAILED;
  }
  std::memset(&walk->buffer, 0, sizeof walk->buffer);
  errno = 0;
  if (image_read_full(*walk->image, uint64_t(walk->position), walk->buffer.bytes, ROM_HEADER_SIZE) !=
      static_cast<ssize_t>(ROM_HEADER_SIZE)) {
    rom_report_read_failure(*walk->image, ROM_MSG_READ_BLOCK_FAILED, walk->path);
    return BK_FAILED;
  }
  format_decode_block_header(walk->buffer.bytes, &walk->header);
  walk->raw = walk->buffer;
  return BK_OK;
}

bool rom_header_fully_checked(const BlockHeader& header) { return header.hsize >= ROM_HEADER_SIZE; }

bool rom_walk_hsize_ok(const RomWalk& walk) { return walk.header.hsize <= ROM_BLK_HSIZE_MAX; }

RomBlockCheck rom_walk_check(RomWalk* walk, int32_t option_flags) {
  RomBlockCheck check{false, ROM_VERIFY_NONE};
  const BlockHeader& h = walk->header;
  check.bad_hcrc = format_header_crc(&walk->buffer, h.hsize) != h.hcrc;
  if ((uint32_t(option_flags) & ROM_FLAG_CHECK_MASK) != 0 && (h.flags & ROM_FLAG_CHECK_MASK) != 0) {
    const int64_t payload = int64_t(walk->position) + h.hsize;
    check.verify = rom_verify_data(h, *walk->image, payload, h.length) == BK_OK ? ROM_VERIFY_GOOD : ROM_VERIFY_BAD;
  }
  return check;
}

int rom_walk_advance(RomWalk* walk) {
  const uint32_t total = walk->header.total;
  // Positions are signed 32-bit: a total of 0 would stand still and one that
  // carries the position past INT32_MAX would wrap backwards. Either way the
  // next header cannot be found, so the walk ends as a failure rather than
  // quietly leaving later blocks unseen.
  // A total smaller than the header and its stored payload makes the next
  // "block" lie inside this one's payload. That is no block of this format
  // but a way to decode one payload again and again (headers 16 bytes apart
  // sharing one LZMA stream turn kilobytes of image into gigabytes of
  // files), so it ends the walk the same way.
  // A total below one header is no block either: headers 8 bytes apart,
  // each read as 128, turn a small image into thousands of blocks.
  const uint64_t occupied = uint64_t(walk->header.hsize) + walk->header.length;
  if (total < ROM_HEADER_SIZE || total < occupied || int64_t(walk->position) + total > INT32_MAX) {
    bk_report(ROM_MSG_INVALID_TOTAL, total, walk->position);
    return BK_FAILED;
  }
  walk->position += static_cast<int32_t>(total);
  walk->index += 1;
  return BK_OK;
}

void rom_walk_changed_before_block(const RomWalk& walk) {
  if (walk.image != nullptr && walk.image->changed()) {
    bk_report(ROM_MSG_CHANGED_BEFORE_BLOCK, walk.path, rom_changed_at(*walk.image), walk.index);
  }
}

int rom_walk_end_disagreements(const RomWalk& walk, const RomHeader& rom, int64_t first, bool tail) {
  int lines = 0;
  const uint64_t end_position = uint64_t(walk.position);
  const uint64_t left = walk.file_size > end_position ? walk.file_size - end_position : 0;
  if (left != 0) {
    if (tail) {
      bk_report(ROM_MSG_CHECK_TAIL, static_cast<unsigned long long>(left), walk.index);
      lines += 1;
    }
  } else if (end_position > uint64_t(first) && !image_has(*walk.image, end_position - 1, 1, walk.file_size)) {
    bk_report(ROM_MSG_ENDS_IN_PAYLOAD, walk.index - 1);
    lines += 1;
  }
  // Only the ROM header, whose checksum holds, still counts the blocks
  // that are gone.
  const uint64_t length = end_position - uint64_t(first);
  if (walk.kind == ROM_KIND_ROM && (rom.blocks != uint32_t(walk.index) || rom.length != length)) {
    bk_report(ROM_MSG_CHECK_ROM_COUNTS, rom.blocks, rom.length, walk.index, static_cast<unsigned long long>(length));
    lines += 1;
  }
  return lines;
}

void rom_walk_report_hsize(const RomWalk& walk) { bk_report(ROM_MSG_SUCK_HSIZE, static_cast<int>(walk.header.hsize)); }

int RomWalkVisitor::opening(const RomWalk&) { return BK_OK; }

void RomWalkVisitor::header_read(const RomWalk&) {}

RomWalkEnd rom_walk_each(RomWalk* walk, RomWalkVisitor& visitor) {
  while (rom_walk_more(*walk)) {
    if (visitor.opening(*walk) != BK_OK) return RomWalkEnd::kStopped;
    // What a block's handling reports is its own, never an earlier block's.
    bk_forget_last_report();
    if (rom_walk_read(walk) != BK_OK) return RomWalkEnd::kUnread;
    visitor.header_read(*walk);
    if (!rom_walk_hsize_ok(*walk)) return RomWalkEnd::kBadHsize;
    const RomBlockCheck check = rom_walk_check(walk, visitor.check_flags);
    // The data check met changed bytes: nothing of this block is used.
    if (walk->image->changed()) return RomWalkEnd::kUnread;
    if (visitor.block(walk, check) != BK_OK) return RomWalkEnd::kStopped;
    bk_forget_last_report();
    if (rom_walk_advance(walk) != BK_OK) return RomWalkEnd::kBadTotal;
  }
  return RomWalkEnd::kEnd;
}

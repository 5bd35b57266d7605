// SPDX-License-Identifier: Apache-2.0
// The block walk shared by show info, extraction and installation: from the
// first block's position, header after header by each block's total, while
// at least ROM_HEADER_SIZE bytes remain in the file.
#pragma once

#include <cstdint>

#include "common/image_reader.h"
#include "common/result.h"
#include "format/format.h"
#include "format/header_crc.h"
#include "rom/open.h"

struct RomWalk;
void rom_walk_close(RomWalk* walk);

// The walk over one image, read through the run's reader of it.
struct RomWalk {
  const char* path = nullptr;
  ImageReader* image = nullptr;  // while open: what every read of the walk goes through
  RomKind kind = ROM_KIND_ROM;  // what rom_walk_open found
  uint64_t file_size = 0;
  int32_t position = 0;  // file position of the current block header
  int32_t index = 0;     // blocks walked so far
  HeaderBuffer buffer{};  // the header being checked (its hcrc zeroed by the check)
  HeaderBuffer raw{};     // the header as read, hcrc as stored
  BlockHeader header{};

  RomWalk() = default;
  RomWalk(const RomWalk&) = delete;
  RomWalk& operator=(const RomWalk&) = delete;
  ~RomWalk() { rom_walk_close(this); }
};

// Where a verification stands for the listing.
enum RomVerifyOutcome { ROM_VERIFY_NONE, ROM_VERIFY_GOOD, ROM_VERIFY_BAD };

struct RomBlockCheck {
  bool bad_hcrc;
  RomVerifyOutcome verify;
};

// Checks the image's first header with rom_open, reads the ROM header of a
// ROM image into *rom and sets up the walk at the first block, with
// walk->kind telling a ROM image from a block file. Returns BK_OK, or
// BK_FAILED after the failure was reported. path names the image that
// image (the run's reader, which outlives the walk) reads.
int rom_walk_open(RomWalk* walk, const char* path, RomHeader* rom, ImageReader& image);
// Flushes the lines shown so far and ends the walk; again is a no-op.
void rom_walk_close(RomWalk* walk);

// The file position of the current block's payload, as the decoders take it.
// Past 2 GiB it wraps to a negative offset, which their positioning refuses
// with its own line.
int32_t rom_walk_payload_offset(const RomWalk& walk);

// Where the image's reader found bytes that differ from the signed ones
// (the first byte of that chunk), or 0.
unsigned long long rom_changed_at(const ImageReader& image);

// True while at least ROM_HEADER_SIZE bytes remain from the position.
bool rom_walk_more(const RomWalk& walk);

// Seeks to the position and reads the block header (into buffer, raw and
// header). BK_OK, or BK_FAILED after its line.
int rom_walk_read(RomWalk* walk);

// True when the header checksum covers the whole header as read: with an
// hsize below 128 it covers only hsize bytes, and the id, type and length
// beyond them are unprotected (a flipped id sends the data to another
// partition with a good checksum).
bool rom_header_fully_checked(const BlockHeader& header);

// After a walk that ended cleanly (no header or total stopped it): one line
// for each way the image disagrees with itself: an image that ends inside
// the last block's payload (a walk that never reads payloads does not see
// it otherwise), for a ROM a block count or length in the ROM header that
// are not those of the blocks walked (an image cut at a block boundary
// walks cleanly otherwise) and, with tail, trailing bytes too few for a
// header (what an image cut inside its next block's header leaves; a
// listing ignores them). first: the position of the first block. Returns
// how many lines.
int rom_walk_end_disagreements(const RomWalk& walk, const RomHeader& rom, int64_t first, bool tail);

// True when hsize passes the size test of the walk (at most 144).
bool rom_walk_hsize_ok(const RomWalk& walk);

// Checks the header checksum and, when both option_flags and the block have
// a check kind, the stored data.
RomBlockCheck rom_walk_check(RomWalk* walk, int32_t option_flags);

// Moves to the next block. Returns BK_OK, or BK_FAILED when the block's total
// cannot carry the walk forward (below one header of 128 bytes, smaller than hsize plus length so that the
// next header would lie inside this block, or past the largest signed 32-bit
// position); that ends the walk with the line "invalid blk total,%u at offset %d".
int rom_walk_advance(RomWalk* walk);

// A read of a header (or of a block's data check) met bytes that the
// image's reader refused as changed: the line that says so, naming the
// block the walk stopped before. Nothing when that is not why (any other
// failure has its own line).
void rom_walk_changed_before_block(const RomWalk& walk);

// The line of a header size that ends the walk ("suck ,invalid blk header
// size,%d"), for the modes that show the walk.
void rom_walk_report_hsize(const RomWalk& walk);

// What a mode does at each block of the walk. Show info, extraction, the
// installation, the pre-flight's gathering and --check each say it in a
// visitor of their own; the walk itself (read, size test, check, advance)
// is rom_walk_each's alone.
struct RomWalkVisitor {
  // The check kind of the data checks (a -f check kind, or 0: the header
  // checksum only).
  int32_t check_flags = 0;
  // Before a block's header is read: the block's opening lines. BK_OK to go
  // on; anything else ends the walk as RomWalkEnd::kStopped.
  virtual int opening(const RomWalk& walk);
  // The header was read; before its size is tested: the line that shows it.
  virtual void header_read(const RomWalk& walk);
  // The block, its header read and checked: BK_OK to go on to the next
  // one; anything else ends the walk as RomWalkEnd::kStopped.
  virtual int block(RomWalk* walk, const RomBlockCheck& check) = 0;

 protected:
  ~RomWalkVisitor() = default;
};

// How a walk ended.
enum class RomWalkEnd {
  kEnd,       // fewer than ROM_HEADER_SIZE bytes were left: the image's end
  kBadHsize,  // a header size failed the size test (at walk->index)
  kUnread,    // a header or a data check could not be read (its line said
              // so, or rom_walk_changed_before_block says it)
  kStopped,   // the visitor ended it
  kBadTotal,  // the block's total cannot carry the walk on (its line said so)
};

// Walks every block from the walk's position: reads its header, tests its
// size, checks it by visitor.check_flags, hands it to the visitor and
// advances by its total, while at least ROM_HEADER_SIZE bytes remain.
// The walk stays at the block where it ended.
RomWalkEnd rom_walk_each(RomWalk* walk, RomWalkVisitor& visitor);

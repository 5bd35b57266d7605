// SPDX-License-Identifier: Apache-2.0
// The block walk shared by show info, extraction and installation: from the
// first block's position, header after header by each block's total, while
// at least ROM_HEADER_SIZE bytes remain in the file.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "format/format.h"
#include "format/header_crc.h"
#include "rom/open.h"

struct RomWalk {
  const char* path;
  int fd;
  RomKind kind;      // what rom_walk_open found
  uint64_t file_size;
  int32_t position;  // file position of the current block header
  int32_t index;     // blocks walked so far
  HeaderBuffer buffer;
  BlockHeader header;
};

// Where a verification stands for the listing.
enum RomVerifyOutcome { ROM_VERIFY_NONE, ROM_VERIFY_GOOD, ROM_VERIFY_BAD };

struct RomBlockCheck {
  bool bad_hcrc;
  RomVerifyOutcome verify;
};

// Opens the image with rom_open, reads the ROM header of a ROM image into
// *rom and sets up the walk at the first block, with walk->kind telling a ROM
// image from a block file. Returns BK_OK, or BK_FAILED after the failure was
// reported; the image is then closed. On success the caller ends with
// rom_walk_close. image_fd is rom_open's: an already open descriptor of
// path, or -1.
int rom_walk_open(RomWalk* walk, const char* path, RomHeader* rom, int image_fd = -1);
void rom_walk_close(RomWalk* walk);

// The file position of the current block's payload, as the decoders take it.
// Past 2 GiB it wraps to a negative offset, which their positioning refuses
// with its own line.
int32_t rom_walk_payload_offset(const RomWalk& walk);

// Where the image's source found bytes that differ from the signed ones
// (the first byte of that chunk), or 0.
unsigned long long rom_changed_at(int fd);

// True while at least ROM_HEADER_SIZE bytes remain from the position.
bool rom_walk_more(const RomWalk& walk);

// Seeks to the position and reads the block header. BK_OK, or BK_FAILED
// after its line.
int rom_walk_read(RomWalk* walk);

// True when the header checksum covers the whole header as read: with an
// hsize below 128 it covers only hsize bytes, and the id, type and length
// beyond them are unprotected (a flipped id sends the data to another
// partition with a good checksum).
bool rom_header_fully_checked(const BlockHeader& header);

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

// The block walk shared by show info, extraction and installation: from the
// first block's position, header after header by each block's total, while
// at least ROM_HEADER_SIZE bytes remain in the file.
#pragma once

#include <cstdint>

#include "rom/format.h"
#include "rom/header_crc.h"

struct RomWalk {
  const char* path;
  int fd;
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

// Reads the ROM header of a ROM image (kind 0) into *rom, or does nothing
// for a block file, and sets up the walk. Returns 0 or -14 after the line
// "failed to seek file"/"failed to read rom or block file".
int rom_walk_start(RomWalk* walk, const char* path, int fd, uint64_t file_size, int kind,
                   HeaderBuffer* rom_buffer, RomHeader* rom);

// True while at least ROM_HEADER_SIZE bytes remain from the position.
bool rom_walk_more(const RomWalk& walk);

// Seeks to the position and reads the block header. 0 or -14 after its line.
int rom_walk_read(RomWalk* walk);

// True when hsize passes the size test of the walk (at most 144).
bool rom_walk_hsize_ok(const RomWalk& walk);

// Checks the header checksum and, when both option_flags and the block have
// a check kind, the stored data.
RomBlockCheck rom_walk_check(RomWalk* walk, int32_t option_flags);

// Moves to the next block. Returns 0, or -14 when the block's total cannot
// carry the walk forward (0, or past the largest signed 32-bit position);
// that ends the walk with the line "invalid blk total,%u at offset %d".
int rom_walk_advance(RomWalk* walk);

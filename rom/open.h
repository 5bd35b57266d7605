// Opening an image, checking a header, checking a block's stored data.
#pragma once

#include <cstdint>

#include "rom/format.h"
#include "rom/header_crc.h"

inline constexpr int ROM_KIND_ROM = 0;
inline constexpr int ROM_KIND_BLOCK = 1;

// 0 valid ROM header, 1 valid block header, -1 checksum mismatch, 2 neither
// magic, -14 hsize larger than available. Leaves hcrc zero in the buffer
// when the magic is known.
int rom_check_header(HeaderBuffer* header, uint32_t available);

struct RomFile {
  int fd = -1;
  uint64_t size = 0;
};

// Opens path read-only and checks its first header. For results 0 and 1,
// *file holds the descriptor (positioned at byte 128) and the file size.
int rom_open(const char* path, RomFile* file);
int rom_close(int fd);

// Checks length payload bytes at position against the header's verify value
// by its check kind. 0 good (or no computable kind), -14 bad or incomplete.
int rom_verify_data(const BlockHeader& header, int fd, int64_t position, uint32_t length);

// SPDX-License-Identifier: Apache-2.0
// Opening an image, checking a header, checking a block's stored data.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "format/format.h"
#include "format/header_crc.h"

// The two kinds of file an image can be: the successful results of
// rom_check_header and rom_open.
enum RomKind : int {
  ROM_KIND_ROM = 0,
  ROM_KIND_BLOCK = 1,
};
// The results that refuse a file. ROM_NOT_IMAGE is positive for historical
// reasons: a file of neither magic is "not ours" rather than broken.
inline constexpr int ROM_NOT_IMAGE = 2;            // neither magic
inline constexpr int ROM_BAD_HCRC = BK_BAD_HEADER;  // header checksum mismatch
inline constexpr int ROM_HEADER_TOO_BIG = BK_FAILED;  // hsize larger than available

// True for ROM_KIND_ROM and ROM_KIND_BLOCK, false for every refusal.
inline bool rom_kind_ok(int result) { return result == ROM_KIND_ROM || result == ROM_KIND_BLOCK; }

// A RomKind, or ROM_BAD_HCRC, ROM_NOT_IMAGE, ROM_HEADER_TOO_BIG after the
// refusal's line. Leaves hcrc zero in the buffer when the magic is known.
int rom_check_header(HeaderBuffer* header, uint32_t available);

struct RomFile {
  int fd = -1;
  uint64_t size = 0;
  RomKind kind = ROM_KIND_ROM;  // set when the file was accepted
};

// Opens path read-only and checks its first header. Returns the RomKind,
// with *file holding the descriptor (positioned at byte 128), the file size
// and the kind; or a refusal after its line: BK_EINVAL when the file cannot
// be opened, BK_ERRNO when it cannot be examined or read, BK_BAD_HEADER
// when it is too short for a header or the header checksum is wrong, and
// rom_check_header's ROM_NOT_IMAGE and ROM_HEADER_TOO_BIG.
// With image_fd (a descriptor of path that the caller already opened and
// checked), a duplicate of it is taken instead of opening path again, so
// that the file read is the one checked; path then only names it.
int rom_open(const char* path, RomFile* file, int image_fd = -1);
int rom_close(int fd);

// Checks length payload bytes at position against the header's verify value
// by its check kind. BK_OK good (or no computable kind), BK_FAILED bad or
// incomplete.
int rom_verify_data(const BlockHeader& header, int fd, int64_t position, uint32_t length);

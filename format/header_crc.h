// SPDX-License-Identifier: Apache-2.0
// The header checksum shared by both headers: crc32 with seed 0 over the
// first hsize bytes, computed with the hcrc field (bytes 8 to 11) at zero.
#pragma once

#include <cstdint>

// Room for the largest header size the walk accepts; 4-byte aligned for
// crc32. Readers read ROM_HEADER_SIZE bytes into it and leave the rest zero,
// so a header size of 129 to 144 is checked over the 128 bytes read followed
// by zeros: deterministic, and never over memory that was not filled.
struct alignas(8) HeaderBuffer {
  uint8_t bytes[144];
};

// Zeroes the hcrc field in buffer and returns crc32 over hsize bytes of it
// (at most sizeof(HeaderBuffer)).
uint32_t format_header_crc(HeaderBuffer* buffer, uint32_t hsize);

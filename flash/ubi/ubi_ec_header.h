// SPDX-License-Identifier: Apache-2.0
// UBI's erase counter (EC) header: the first 64 bytes of every erase block
// that UBI owns. It carries the block's erase counter, which is the whole
// memory of wear levelling, so an installation rewrites it with the count
// the block has really seen instead of the one the image was built with.
//
// Layout (every number big-endian): magic "UBI#" at 0, version at 4, three
// zero bytes, the 64-bit counter at 8, the VID header offset at 16, the
// data offset at 20, the image sequence number at 24, 32 zero bytes, and at
// 60 the CRC-32 of the first 60 bytes, computed from the initial value
// 0xFFFFFFFF without the final inversion.
#pragma once

#include <cstdint>

inline constexpr uint32_t UBI_EC_HEADER_SIZE = 64;
inline constexpr uint32_t UBI_EC_HEADER_MAGIC = 0x55424923;  // "UBI#"
// The kernel refuses counters above this; a block that reached it keeps it.
inline constexpr uint64_t UBI_EC_COUNTER_MAX = 0x7FFFFFFF;
// The VID header that follows takes 64 bytes too.
inline constexpr uint32_t UBI_VID_HEADER_SIZE = 64;

struct UbiEcHeader {
  uint8_t version = 1;
  uint64_t counter = 0;
  uint32_t vid_header_offset = 0;
  uint32_t data_offset = 0;
  uint32_t image_seq = 0;
};

// UBI's CRC-32 of length bytes (no final inversion).
uint32_t ubi_crc32(const uint8_t* data, uint32_t length);

// True when bytes hold an EC header: magic and CRC right. Fills *out then.
bool ubi_ec_header_decode(const uint8_t* bytes, UbiEcHeader* out);

// Writes the 64 bytes of header, reserved bytes zero, CRC computed.
void ubi_ec_header_encode(const UbiEcHeader& header, uint8_t* bytes);

// Sets the counter of the EC header in bytes and recomputes its CRC; every
// other byte (the image sequence number among them) stays as it is.
void ubi_ec_header_set_counter(uint8_t* bytes, uint64_t counter);

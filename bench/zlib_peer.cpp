// SPDX-License-Identifier: Apache-2.0
// zlib's crc32, the peer our own checksum is measured against. A file of its
// own: zlib's declaration and ours would be ambiguous in one.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

uint32_t zlib_peer_crc32(uint32_t seed, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(::crc32(seed, data, static_cast<uInt>(length)));
}

// SPDX-License-Identifier: Apache-2.0
// zlib's crc32 as the reference our own is compared with. It lives in a file
// of its own because zlib's declaration and ours would be ambiguous in one.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

uint32_t zlib_crc32(uint32_t seed, const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(::crc32(seed, data, static_cast<uInt>(length)));
}

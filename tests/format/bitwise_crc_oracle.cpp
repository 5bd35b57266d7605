// SPDX-License-Identifier: Apache-2.0
// The CRC-32 that zlib computes (reflected polynomial 0xEDB88320, inverted
// before and after, continued through its seed), one bit at a time: the
// reference our own is compared with where zlib is not at hand, as in the
// builds for the devices.
#include <cstddef>
#include <cstdint>

uint32_t zlib_crc32(uint32_t seed, const uint8_t* data, size_t length) {
  uint32_t crc = ~seed;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

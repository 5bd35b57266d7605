#include "rom/checksum.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Slicing-by-8: table k maps a byte that sits k positions before the end of
// an 8-byte step to its contribution to the register. All eight tables are
// built by the compiler, so no CRC work happens at start-up or per call.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (kCrcPolynomial ^ (c >> 1)) : (c >> 1);
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFFu] ^ (t[k - 1][n] >> 8);
  }
  return t;
}

constexpr CrcTables kCrcTables = make_crc_tables();
static_assert(kCrcTables[0][1] == 0x77073096u);
static_assert(kCrcTables[0][2] == 0xEE0E612Cu);
static_assert(kCrcTables[0][255] == 0x2D02EF8Du);

bool unaligned(const void* data) { return (reinterpret_cast<uintptr_t>(data) & 3u) != 0; }

// Little-endian load of 4 bytes, independent of the host's byte order.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

uint32_t crc32(uint32_t seed, const void* data, uint32_t length) {
  if (unaligned(data)) {
    std::printf("unalign address for crc32(...),gave up!\n");
    return 0xFFFFFFFFu;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  const auto& t = kCrcTables;
  uint32_t c = ~seed;
  while (length >= 8) {
    uint32_t lo = load_le32(p) ^ c;
    uint32_t hi = load_le32(p + 4);
    c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
        t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length-- > 0) c = t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
  return ~c;
}

uint32_t sum32(uint32_t seed, const void* data, uint32_t length) {
  if (unaligned(data)) {
    std::printf("unalign address for sum32(...),gave up!\n");
    return 0xFFFFFFFFu;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t s = seed;
  for (uint32_t i = 0; i < length; ++i) s += p[i];
  return s;
}

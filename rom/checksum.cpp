#include "rom/checksum.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Slicing-by-8: table k maps a byte that sits k positions before the end of
// an 8-byte step to its contribution to the register. The tables are built
// by the compiler, so no CRC work happens at start-up or per call.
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

// Product of two polynomials modulo the CRC polynomial, bit-reflected as
// the register is (x^0 is the top bit).
constexpr uint32_t mult_mod_poly(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1u) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return p;
}

// x^(2^k) modulo the polynomial, for moving a CRC across 2^k zero bits.
using PowerTable = std::array<uint32_t, 32>;
constexpr PowerTable make_power_table() {
  PowerTable t{};
  uint32_t p = 1u << 30;  // x^1
  t[0] = p;
  for (int k = 1; k < 32; ++k) t[k] = p = mult_mod_poly(p, p);
  return t;
}
constexpr PowerTable kPowers = make_power_table();

// The CRC of A followed by B, given crc(A), crc(B) from seed 0 and B's length.
uint32_t crc32_join(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  uint32_t shift = 1u << 31;  // x^0
  for (int k = 3; length_b != 0; length_b >>= 1, ++k)  // 2^3 bits per byte
    if (length_b & 1u) shift = mult_mod_poly(kPowers[k & 31], shift);
  return mult_mod_poly(shift, crc_a) ^ crc_b;
}

bool unaligned(const void* data) { return (reinterpret_cast<uintptr_t>(data) & 3u) != 0; }

// Little-endian load of 4 bytes, independent of the host's byte order.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t crc_step8(const CrcTables& t, uint32_t c, const uint8_t* p) {
  const uint32_t lo = load_le32(p) ^ c;
  const uint32_t hi = load_le32(p + 4);
  return t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
         t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
}

uint32_t crc32_serial(uint32_t c, const uint8_t* p, uint32_t length) {
  const auto& t = kCrcTables;
  for (; length >= 8; p += 8, length -= 8) c = crc_step8(t, c, p);
  while (length-- > 0) c = t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
  return c;
}

// Below this size the joining costs more than the lanes win.
constexpr uint32_t kLaneThreshold = 4096;
constexpr int kLanes = 4;

}  // namespace

uint32_t crc32(uint32_t seed, const void* data, uint32_t length) {
  if (unaligned(data)) {
    std::printf("unalign address for crc32(...),gave up!\n");
    return 0xFFFFFFFFu;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  if (length < kLaneThreshold) return ~crc32_serial(~seed, p, length);

  // Four independent lanes over consecutive quarters: one register chain
  // alone is bound by its own latency, four keep the load ports busy. The
  // lane CRCs are then joined as if computed in one pass.
  const uint32_t lane = (length / kLanes) & ~7u;
  const auto& t = kCrcTables;
  uint32_t c[kLanes] = {~seed, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  for (uint32_t at = 0; at < lane; at += 8) {
    c[0] = crc_step8(t, c[0], p + at);
    c[1] = crc_step8(t, c[1], p + lane + at);
    c[2] = crc_step8(t, c[2], p + 2 * lane + at);
    c[3] = crc_step8(t, c[3], p + 3 * lane + at);
  }
  uint32_t crc = ~c[0];
  for (int k = 1; k < kLanes; ++k) crc = crc32_join(crc, ~c[k], lane);
  const uint32_t done = kLanes * lane;
  return ~crc32_serial(~crc, p + done, length - done);
}

uint32_t sum32(uint32_t seed, const void* data, uint32_t length) {
  if (unaligned(data)) {
    std::printf("unalign address for sum32(...),gave up!\n");
    return 0xFFFFFFFFu;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  // Sixteen lanes of partial sums, each far from overflow within a run of
  // 2^24 bytes, let the compiler add sixteen bytes per instruction.
  uint32_t s = seed;
  while (length >= 16) {
    uint32_t lanes[16] = {};
    const uint32_t run = length < (1u << 24) ? length & ~15u : (1u << 24);
    for (uint32_t i = 0; i < run; i += 16)
      for (int k = 0; k < 16; ++k) lanes[k] += p[i + k];
    for (uint32_t lane : lanes) s += lane;
    p += run;
    length -= run;
  }
  while (length-- > 0) s += *p++;
  return s;
}

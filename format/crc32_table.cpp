// SPDX-License-Identifier: Apache-2.0
// The table engine of crc32: portable, and the reference for the others.
#include <array>

#include "format/checksum_engines.h"
#include "format/crc32_math.h"

namespace {

// Slicing-by-8: table k maps a byte that sits k positions before the end of
// an 8-byte step to its contribution to the register. The 8 KiB of tables
// are built once, on first use, rather than stored in the program: on the
// device builds they were a twentieth of the armhf burnkit's room, and
// building them costs a few microseconds. The checks below still run the
// same construction in the compiler.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr void fill_crc_tables(CrcTables& t) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (kCrcPolynomial ^ (c >> 1)) : (c >> 1);
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFFu] ^ (t[k - 1][n] >> 8);
  }
}

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  fill_crc_tables(t);
  return t;
}

static_assert(make_crc_tables()[0][1] == 0x77073096u);
static_assert(make_crc_tables()[0][2] == 0xEE0E612Cu);
static_assert(make_crc_tables()[0][255] == 0x2D02EF8Du);

// Zero-initialised storage, filled by the first caller; the initialisation
// of the reference is guarded, so threads that meet here first wait for it.
CrcTables g_crc_storage;

const CrcTables& crc_tables() {
  static const CrcTables& tables = (fill_crc_tables(g_crc_storage), g_crc_storage);
  return tables;
}

// Little-endian load of 4 bytes, independent of the host's byte order and
// of the address's alignment.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t crc_step8(const CrcTables& t, uint32_t c, const uint8_t* p) {
  const uint32_t lo = load_le32(p) ^ c;
  const uint32_t hi = load_le32(p + 4);
  return t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
         t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
}

// Below this size the joining costs more than the lanes win.
constexpr size_t kLaneThreshold = 4096;
constexpr int kLanes = 4;

}  // namespace

uint32_t crc32_table_register(uint32_t c, const uint8_t* p, size_t length) {
  const auto& t = crc_tables();
  for (; length >= 8; p += 8, length -= 8) c = crc_step8(t, c, p);
  while (length-- > 0) c = t[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
  return c;
}

uint32_t crc32_by_table(uint32_t seed, const uint8_t* p, size_t length) {
  if (length < kLaneThreshold) return ~crc32_table_register(~seed, p, length);

  // Four independent lanes over consecutive quarters: one register chain
  // alone is bound by its own latency, four keep the load ports busy. The
  // lane registers are then joined as if computed in one pass.
  const size_t lane = (length / kLanes) & ~size_t(7);
  const auto& t = crc_tables();
  uint32_t c[kLanes] = {~seed, 0, 0, 0};
  for (size_t at = 0; at < lane; at += 8) {
    c[0] = crc_step8(t, c[0], p + at);
    c[1] = crc_step8(t, c[1], p + lane + at);
    c[2] = crc_step8(t, c[2], p + 2 * lane + at);
    c[3] = crc_step8(t, c[3], p + 3 * lane + at);
  }
  uint32_t reg = c[0];
  for (int k = 1; k < kLanes; ++k) reg = crc_join_registers(reg, c[k], lane);
  const size_t done = kLanes * lane;
  return ~crc32_table_register(reg, p + done, length - done);
}

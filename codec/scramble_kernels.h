// SPDX-License-Identifier: Apache-2.0
// The scramblers of cypher3 and cypher4 over any 192-byte table: the
// optimised decoders and the literal encoders that codec/scramble.cpp runs
// over the format's table. They sit in a header of their own so that the
// tests can run the very same code over chosen tables (all zero, random),
// which the production library does not offer.
#pragma once

#include <cstdint>
#include <cstring>

namespace scramble_kernels {

// Every table part repeats with period 32 or 64 and both divide 64, so one
// 64-byte pattern per operation covers all positions. The decoders walk the
// chunk in 64-byte steps over such local patterns: with a fixed trip count
// and no possible aliasing between the chunk and the patterns, g++ -O2
// turns the inner loops into vector code without runtime checks.
inline constexpr int32_t kPeriod = 64;
inline constexpr int32_t kGroup = 32;
inline constexpr int32_t kHalf = kGroup / 2;

inline constexpr int kX3 = 0, kA3 = 32, kX4 = 64, kA4 = 128;

struct Pattern {
  uint8_t x[kPeriod];
  uint8_t a[kPeriod];
};

inline Pattern cypher3_pattern(const uint8_t* table) {
  Pattern p;
  for (int32_t i = 0; i < kPeriod; ++i) {
    p.x[i] = table[kX3 + i % kGroup];
    p.a[i] = table[kA3 + i % kGroup];
  }
  return p;
}

inline Pattern cypher4_pattern(const uint8_t* table) {
  Pattern p;
  std::memcpy(p.x, table + kX4, kPeriod);
  std::memcpy(p.a, table + kA4, kPeriod);
  return p;
}

// Writes the bytes of one 64-byte step in reverse order within each of its
// two 32-byte groups: rev[g + k] = s[g + 31 - k]. Reversing the order of the
// four 8-byte words of a group and the bytes inside each word does that on
// either byte order, and costs a few scalar byte swaps where a byte-wise
// reversed loop would defeat the vectoriser on baseline x86-64.
inline void reverse_groups(const uint8_t* s, uint8_t* rev) {
  uint64_t q[8];
  std::memcpy(q, s, sizeof q);
  uint64_t r[8];
  for (int h = 0; h < 8; h += 4) {
    r[h + 0] = __builtin_bswap64(q[h + 3]);
    r[h + 1] = __builtin_bswap64(q[h + 2]);
    r[h + 2] = __builtin_bswap64(q[h + 1]);
    r[h + 3] = __builtin_bswap64(q[h + 0]);
  }
  std::memcpy(rev, r, sizeof r);
}

// The group mixing of cypher4 on one group, byte by byte, for the groups
// the 64-byte steps do not reach.
inline void cypher4_unmix_group(uint8_t* g) {
  for (int32_t k = 0; k < kHalf; ++k) {
    const uint8_t x = g[k];
    const uint8_t y = g[kGroup - 1 - k];
    g[k] = y;
    g[kGroup - 1 - k] = uint8_t(x + y);
  }
}

inline void cypher4_mix_group(uint8_t* g) {
  for (int32_t k = 0; k < kHalf; ++k) {
    const uint8_t tk = g[k];
    const uint8_t tj = g[kGroup - 1 - k];
    g[k] = uint8_t(tj - tk);
    g[kGroup - 1 - k] = tk;
  }
}

inline void cypher3_decode_over(const uint8_t* table, uint8_t* buffer, int32_t length) {
  if (length <= 0) return;
  const Pattern pat = cypher3_pattern(table);
  const int32_t steps_end = length - length % kPeriod;
  for (int32_t off = 0; off < steps_end; off += kPeriod) {
    uint8_t* b = buffer + off;
    for (int32_t m = 0; m < kPeriod; ++m) b[m] = uint8_t(uint8_t(b[m] - pat.a[m]) ^ pat.x[m]);
  }
  for (int32_t i = steps_end; i < length; ++i) {
    const int32_t m = i % kPeriod;
    buffer[i] = uint8_t(uint8_t(buffer[i] - pat.a[m]) ^ pat.x[m]);
  }
}

inline void cypher4_decode_over(const uint8_t* table, uint8_t* buffer, int32_t length) {
  if (length <= 0) return;
  const Pattern pat = cypher4_pattern(table);
  // After the group pass byte m of a group is rev[m], plus the original
  // byte m in the upper half; selecting that addend by mask keeps the step
  // one uniform loop.
  uint8_t upper[kPeriod];
  for (int32_t m = 0; m < kPeriod; ++m) upper[m] = (m % kGroup) >= kHalf ? 0xFF : 0x00;

  const int32_t steps_end = length - length % kPeriod;
  for (int32_t off = 0; off < steps_end; off += kPeriod) {
    uint8_t* b = buffer + off;
    uint8_t rev[kPeriod];
    reverse_groups(b, rev);
    for (int32_t m = 0; m < kPeriod; ++m) {
      const uint8_t mixed = uint8_t(rev[m] + (b[m] & upper[m]));
      b[m] = uint8_t(uint8_t(mixed ^ pat.x[m]) + pat.a[m]);
    }
  }
  // The rest is shorter than one step: at most one complete group, then
  // bytes that only the byte pass touches.
  if (length - steps_end >= kGroup) cypher4_unmix_group(buffer + steps_end);
  for (int32_t i = steps_end; i < length; ++i) {
    const int32_t m = i % kPeriod;
    buffer[i] = uint8_t(uint8_t(buffer[i] ^ pat.x[m]) + pat.a[m]);
  }
}

// The encoders follow the stored form literally; they run in the image
// builder, where speed does not matter, and stay an independent statement
// of the format next to the optimised decoders.
inline void cypher3_encode_over(const uint8_t* table, uint8_t* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const int32_t n = i % kGroup;
    buffer[i] = uint8_t(uint8_t(buffer[i] ^ table[kX3 + n]) + table[kA3 + n]);
  }
}

inline void cypher4_encode_over(const uint8_t* table, uint8_t* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const int32_t n = i % kPeriod;
    buffer[i] = uint8_t(uint8_t(buffer[i] - table[kA4 + n]) ^ table[kX4 + n]);
  }
  for (int32_t g = 0; length - g >= kGroup; g += kGroup) cypher4_mix_group(buffer + g);
}

}  // namespace scramble_kernels

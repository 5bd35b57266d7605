#include "codec/scramble.h"

#include <cstring>

// The table is a constant of the image format: images decode only with the
// table their producer used, so these bytes must never change. They were
// generated once by a rule anyone can rerun (the unit test does):
// xorshift32 (x ^= x << 13; x ^= x >> 17; x ^= x << 5) from the seed
// 0x9E3779B9, byte n being bits 24..31 of the state after step n + 1.
// Parts: bytes 0..31 cypher3 xor, 32..63 cypher3 add, 64..127 cypher4 xor,
// 128..191 cypher4 add.
alignas(64) const uint8_t scramble_table[SCRAMBLE_TABLE_SIZE] = {
    0x51, 0xe0, 0x7b, 0x01, 0xe6, 0xf9, 0xba, 0xfc, 0xa8, 0xb5, 0x1a, 0xf9, 0x6d, 0x47, 0x0c, 0x43,
    0x0e, 0x76, 0x0e, 0xf5, 0x84, 0xa5, 0x79, 0x02, 0xb3, 0x31, 0xd1, 0x50, 0xf9, 0xfb, 0xac, 0x83,
    0xbd, 0xe8, 0xfd, 0x48, 0x1c, 0x55, 0xb4, 0x93, 0x1b, 0x66, 0x1e, 0x7b, 0xc6, 0xe5, 0xeb, 0xfe,
    0x7d, 0xd3, 0x9e, 0x5d, 0x14, 0x49, 0xc1, 0x7b, 0xf0, 0x6a, 0x14, 0x97, 0x6a, 0x9f, 0x93, 0xba,
    0x37, 0xb9, 0x89, 0xb2, 0x4d, 0xb8, 0xb3, 0xf0, 0x85, 0x68, 0xef, 0x29, 0xaa, 0xaa, 0x7e, 0xb3,
    0x88, 0x4c, 0x73, 0x5e, 0xb2, 0xf3, 0x3f, 0x59, 0x37, 0x94, 0x98, 0xa1, 0x3e, 0x67, 0x74, 0x08,
    0x01, 0xce, 0x98, 0x5f, 0x13, 0x5e, 0x28, 0xba, 0x25, 0xd2, 0x1e, 0xff, 0xc7, 0x7f, 0xcc, 0x7f,
    0x1b, 0x26, 0xaa, 0x58, 0xb1, 0x11, 0xe8, 0x98, 0x94, 0x0e, 0xc5, 0xa0, 0xe8, 0x0c, 0xd5, 0xbe,
    0x3c, 0xb4, 0xf7, 0x82, 0x7b, 0xab, 0x57, 0x30, 0x30, 0x5f, 0xe8, 0x10, 0xf6, 0x93, 0x42, 0xa5,
    0x87, 0x0b, 0x23, 0x7a, 0xae, 0x7d, 0xc9, 0x35, 0x50, 0x98, 0x86, 0xdd, 0xb4, 0x77, 0x8b, 0x8f,
    0x52, 0x0d, 0x0e, 0x7c, 0x10, 0x9f, 0x71, 0xb7, 0x85, 0xaf, 0xc7, 0x3e, 0xdf, 0x1c, 0xb8, 0x49,
    0x22, 0xe9, 0xc4, 0x99, 0x5e, 0x6c, 0x19, 0xf2, 0x85, 0xa9, 0x8e, 0xb8, 0xfa, 0x65, 0x30, 0xf9,
};

namespace {

// Every table part repeats with period 32 or 64 and both divide 64, so one
// 64-byte pattern per operation covers all positions. The decoders walk the
// chunk in 64-byte steps over such local patterns: with a fixed trip count
// and no possible aliasing between the chunk and the patterns, g++ -O2
// turns the inner loops into vector code without runtime checks.
constexpr int32_t kPeriod = 64;
constexpr int32_t kGroup = 32;
constexpr int32_t kHalf = kGroup / 2;

constexpr int kX3 = 0, kA3 = 32, kX4 = 64, kA4 = 128;

struct Pattern {
  uint8_t x[kPeriod];
  uint8_t a[kPeriod];
};

Pattern cypher3_pattern(const uint8_t* table) {
  Pattern p;
  for (int32_t i = 0; i < kPeriod; ++i) {
    p.x[i] = table[kX3 + i % kGroup];
    p.a[i] = table[kA3 + i % kGroup];
  }
  return p;
}

Pattern cypher4_pattern(const uint8_t* table) {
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
void reverse_groups(const uint8_t* s, uint8_t* rev) {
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
void cypher4_unmix_group(uint8_t* g) {
  for (int32_t k = 0; k < kHalf; ++k) {
    const uint8_t x = g[k];
    const uint8_t y = g[kGroup - 1 - k];
    g[k] = y;
    g[kGroup - 1 - k] = uint8_t(x + y);
  }
}

void cypher4_mix_group(uint8_t* g) {
  for (int32_t k = 0; k < kHalf; ++k) {
    const uint8_t tk = g[k];
    const uint8_t tj = g[kGroup - 1 - k];
    g[k] = uint8_t(tj - tk);
    g[kGroup - 1 - k] = tk;
  }
}

}  // namespace

void cypher3_decode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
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

void cypher4_decode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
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
void cypher3_encode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const int32_t n = i % kGroup;
    buffer[i] = uint8_t(uint8_t(buffer[i] ^ table[kX3 + n]) + table[kA3 + n]);
  }
}

void cypher4_encode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    const int32_t n = i % kPeriod;
    buffer[i] = uint8_t(uint8_t(buffer[i] - table[kA4 + n]) ^ table[kX4 + n]);
  }
  for (int32_t g = 0; length - g >= kGroup; g += kGroup) cypher4_mix_group(buffer + g);
}

int32_t cypher3_decode(uint8_t* buffer, int32_t length) {
  cypher3_decode_with(scramble_table, buffer, length);
  return length;
}

int32_t cypher4_decode(uint8_t* buffer, int32_t length) {
  cypher4_decode_with(scramble_table, buffer, length);
  return length;
}

int32_t cypher3_encode(uint8_t* buffer, int32_t length) {
  cypher3_encode_with(scramble_table, buffer, length);
  return length;
}

int32_t cypher4_encode(uint8_t* buffer, int32_t length) {
  cypher4_encode_with(scramble_table, buffer, length);
  return length;
}

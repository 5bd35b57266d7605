// SPDX-License-Identifier: Apache-2.0
#include "tests/support/scramble_with.h"

#include <algorithm>

#include "codec/scramble.h"
#include "codec/scramble_kernels.h"
#include "codec/sink.h"
#include "format/format.h"

void cypher3_decode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
  scramble_kernels::cypher3_decode_over(table, buffer, length);
}

void cypher4_decode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
  scramble_kernels::cypher4_decode_over(table, buffer, length);
}

void cypher3_encode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
  scramble_kernels::cypher3_encode_over(table, buffer, length);
}

void cypher4_encode_with(const uint8_t* table, uint8_t* buffer, int32_t length) {
  scramble_kernels::cypher4_encode_over(table, buffer, length);
}

std::vector<uint8_t> scrambled(std::vector<uint8_t> plain, uint32_t cypher) {
  // Each chunk goes to the encoder as a buffer of its own, and the last one may be shorter than
  // CODEC_CHUNK_SIZE. An empty payload skips the loop.
  for (size_t at = 0; at < plain.size(); at += CODEC_CHUNK_SIZE) {
    const size_t n = std::min<size_t>(CODEC_CHUNK_SIZE, plain.size() - at);
    if (cypher == ROM_BLK_CT_CYPHER3) codec_cypher3_encode(plain.data() + at, static_cast<int32_t>(n));
    if (cypher == ROM_BLK_CT_CYPHER4) codec_cypher4_encode(plain.data() + at, static_cast<int32_t>(n));
  }
  return plain;
}

std::vector<uint8_t> stored_form_by_the_rule(const uint8_t* t, const std::vector<uint8_t>& plain, uint32_t cypher) {
  const size_t n = plain.size();
  std::vector<uint8_t> s(n);
  if (cypher == ROM_BLK_CT_CYPHER3) {
    // The casts keep each step modulo 256: plain 0xF0 with t[0] = 0x0F and t[32] = 0x02 gives
    // 0xFF, then 0x101, stored as 0x01.
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(uint8_t(plain[i] ^ t[i % 32]) + t[32 + i % 32]);
    return s;
  }
  // Any type other than cypher3 is treated as cypher4 from here on.
  std::vector<uint8_t> tt(n);
  for (size_t i = 0; i < n; ++i) tt[i] = uint8_t(uint8_t(plain[i] - t[128 + i % 64]) ^ t[64 + i % 64]);
  s = tt;
  // Only whole groups of 32 are mirrored: with n = 70 the groups start at 0 and 32, and bytes 64
  // to 69 keep their value from tt.
  for (size_t g = 0; g + 32 <= n; g += 32) {
    for (size_t k = 0; k < 16; ++k) {
      // Reading from tt keeps the writes to s from disturbing later steps.
      s[g + k] = uint8_t(tt[g + 31 - k] - tt[g + k]);
      s[g + 31 - k] = tt[g + k];
    }
  }
  return s;
}

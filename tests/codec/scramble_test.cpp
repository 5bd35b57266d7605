// SPDX-License-Identifier: Apache-2.0
#include "codec/scramble.h"
#include "tests/support/scramble_with.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kZeroTable[SCRAMBLE_TABLE_SIZE] = {};

// The decoders written the plain way, byte by byte, as the format states
// them; the optimised decoders must agree with these on every length.
void reference_cypher3_decode(const uint8_t* t, uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) b[i] = uint8_t(uint8_t(b[i] - t[32 + i % 32]) ^ t[i % 32]);
}

void reference_cypher4_decode(const uint8_t* t, uint8_t* b, int32_t n) {
  for (int32_t g = 0; g + 32 <= n; g += 32) {
    for (int32_t k = 0; k < 16; ++k) {
      const uint8_t x = b[g + k], y = b[g + 31 - k];
      b[g + k] = y;
      b[g + 31 - k] = uint8_t(x + y);
    }
  }
  for (int32_t i = 0; i < n; ++i) b[i] = uint8_t(uint8_t(b[i] ^ t[64 + i % 64]) + t[128 + i % 64]);
}

Bytes random_table(uint32_t seed) {
  Bytes t = pattern_bytes(SCRAMBLE_TABLE_SIZE, seed);
  return t;
}

TEST(ScrambleTable, FollowsItsGenerationRule) {
  uint32_t x = 0x9E3779B9u;
  for (int n = 0; n < SCRAMBLE_TABLE_SIZE; ++n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ASSERT_EQ(scramble_table[n], uint8_t(x >> 24)) << "byte " << n;
  }
}

TEST(ScrambleZeroTable, Cypher3LeavesEveryChunkUnchanged) {
  const Bytes plain = pattern_bytes(1000);
  Bytes b = plain;
  cypher3_decode_with(kZeroTable, b.data(), int32_t(b.size()));
  EXPECT_EQ(b, plain);
}

TEST(ScrambleZeroTable, Cypher4MixesOneGroup) {
  Bytes b(32);
  for (int i = 0; i < 32; ++i) b[i] = uint8_t(i);
  cypher4_decode_with(kZeroTable, b.data(), 32);
  Bytes want;
  for (int i = 31; i >= 16; --i) want.push_back(uint8_t(i));
  want.insert(want.end(), 16, 31);
  EXPECT_EQ(b, want);
}

TEST(ScrambleZeroTable, Cypher4LeavesBytesOutsideCompleteGroups) {
  for (int32_t n = 0; n <= 31; ++n) {
    const Bytes plain = pattern_bytes(size_t(n), 3);
    Bytes b = plain;
    cypher4_decode_with(kZeroTable, b.data(), n);
    EXPECT_EQ(b, plain) << "length " << n;
  }
  const Bytes plain = pattern_bytes(40, 4);
  Bytes b = plain;
  cypher4_decode_with(kZeroTable, b.data(), 40);
  EXPECT_NE(Bytes(b.begin(), b.begin() + 32), Bytes(plain.begin(), plain.begin() + 32));
  EXPECT_EQ(Bytes(b.begin() + 32, b.end()), Bytes(plain.begin() + 32, plain.end()));
}

// Lengths around every step the decoders take: groups (32), table periods
// (64) and the vector steps, up to a few hundred bytes, then around chunk
// sizes.
std::vector<int32_t> interesting_lengths() {
  std::vector<int32_t> v;
  for (int32_t n = 0; n <= 300; ++n) v.push_back(n);
  for (int32_t base : {4096, 65536, 2 * 65536}) {
    for (int32_t d = -65; d <= 65; ++d) v.push_back(base + d);
  }
  return v;
}

TEST(Scramble, DecodersAgreeWithTheFormatOnEveryLength) {
  for (uint32_t seed : {1u, 2u}) {
    const Bytes table = random_table(seed);
    for (int32_t n : interesting_lengths()) {
      const Bytes stored = pattern_bytes(size_t(n), uint32_t(n) + 11);
      Bytes fast3 = stored, ref3 = stored, fast4 = stored, ref4 = stored;
      cypher3_decode_with(table.data(), fast3.data(), n);
      reference_cypher3_decode(table.data(), ref3.data(), n);
      cypher4_decode_with(table.data(), fast4.data(), n);
      reference_cypher4_decode(table.data(), ref4.data(), n);
      ASSERT_EQ(fast3, ref3) << "cypher3 length " << n;
      ASSERT_EQ(fast4, ref4) << "cypher4 length " << n;
    }
  }
}

TEST(Scramble, EncodersAreUndoneByTheDecoders) {
  for (int32_t n : interesting_lengths()) {
    const Bytes plain = pattern_bytes(size_t(n), uint32_t(n) + 5);
    Bytes b3 = plain, b4 = plain;
    ASSERT_EQ(codec_cypher3_encode(b3.data(), n), n);
    ASSERT_EQ(codec_cypher4_encode(b4.data(), n), n);
    if (n >= 64) {
      EXPECT_NE(b3, plain) << n;
      EXPECT_NE(b4, plain) << n;
    }
    ASSERT_EQ(codec_cypher3_decode(b3.data(), n), n);
    ASSERT_EQ(codec_cypher4_decode(b4.data(), n), n);
    ASSERT_EQ(b3, plain) << "cypher3 length " << n;
    ASSERT_EQ(b4, plain) << "cypher4 length " << n;
  }
}

// The stored form as the format defines it, byte by byte: what an image's
// producer writes, independent of the encoders under test.
TEST(Scramble, EncodersWriteTheStoredForm) {
  const Bytes table = random_table(9);
  const uint8_t* t = table.data();
  const int32_t n = 200;
  const Bytes plain = pattern_bytes(200, 8);

  const Bytes want3 = stored_form_by_the_rule(t, plain, ROM_BLK_CT_CYPHER3);
  Bytes b3 = plain;
  cypher3_encode_with(t, b3.data(), n);
  EXPECT_EQ(b3, want3);

  const Bytes want4 = stored_form_by_the_rule(t, plain, ROM_BLK_CT_CYPHER4);
  Bytes b4 = plain;
  cypher4_encode_with(t, b4.data(), n);
  EXPECT_EQ(b4, want4);
}

TEST(Scramble, EmptyAndNegativeLengthsLeaveTheBufferAlone) {
  uint8_t b[4] = {1, 2, 3, 4};
  std::string out = capture_stdout([&] {
    EXPECT_EQ(codec_cypher3_decode(b, 0), 0);
    EXPECT_EQ(codec_cypher4_decode(b, 0), 0);
    EXPECT_EQ(codec_cypher3_decode(b, -5), -5);
    EXPECT_EQ(codec_cypher4_decode(b, -5), -5);
    EXPECT_EQ(codec_cypher4_encode(b, -5), -5);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
}

}  // namespace

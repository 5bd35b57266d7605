#include "rom/checksum.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/capture.h"

uint32_t zlib_crc32(uint32_t seed, const uint8_t* data, size_t length);

namespace {

uint32_t zlib_crc(uint32_t seed, const std::vector<uint8_t>& v, size_t from, size_t n) {
  return zlib_crc32(seed, v.data() + from, n);
}

TEST(Crc32, MatchesZlibForEveryLengthAndSeed) {
  // Lengths around the 8-byte step and its remainder, and seeds that
  // continue an earlier CRC.
  alignas(8) static uint8_t data[300];
  std::vector<uint8_t> v = pattern_bytes(sizeof data);
  std::copy(v.begin(), v.end(), data);
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 0x12345678u}) {
    for (uint32_t n = 0; n < sizeof data; ++n) {
      ASSERT_EQ(crc32(seed, data, n), zlib_crc(seed, v, 0, n)) << "seed " << seed << " length " << n;
    }
  }
}

TEST(Crc32, LargeBuffersMatchZlib) {
  // Around the size where the work is split into joined lanes.
  std::vector<uint8_t> v = pattern_bytes(70000, 9);
  for (uint32_t n : {4095u, 4096u, 4097u, 4103u, 4127u, 65536u, 69999u}) {
    for (uint32_t seed : {0u, 0xDEADBEEFu}) EXPECT_EQ(crc32(seed, v.data(), n), zlib_crc(seed, v, 0, n)) << n;
  }
}

TEST(Crc32, ContinuesOverPiecesOf65536) {
  std::vector<uint8_t> v = pattern_bytes(3 * 65536 + 5);
  uint32_t whole = crc32(0u, v.data(), static_cast<uint32_t>(v.size()));
  uint32_t pieces = 0;
  for (size_t at = 0; at < v.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, v.size() - at);
    pieces = crc32(pieces, v.data() + at, static_cast<uint32_t>(n));
  }
  EXPECT_EQ(whole, pieces);
  EXPECT_EQ(whole, zlib_crc(0, v, 0, v.size()));
}

TEST(Sum32, AddsBytesAndContinues) {
  alignas(4) const uint8_t abc[] = {'a', 'b', 'c', 0xFF};
  EXPECT_EQ(sum32(0, abc, 3), 294u);
  EXPECT_EQ(sum32(0, abc, 0), 0u);
  EXPECT_EQ(sum32(7, abc, 0), 7u);
  EXPECT_EQ(sum32(0xFFFFFFFFu, abc, 4), 0xFFFFFFFFu + 'a' + 'b' + 'c' + 0xFFu);  // wraps modulo 2^32
  std::vector<uint8_t> v = pattern_bytes(65537);
  uint32_t whole = sum32(0, v.data(), 65537);
  EXPECT_EQ(sum32(sum32(0, v.data(), 65536), v.data() + 65536, 1), whole);
}

TEST(Checksums, RefuseUnalignedAddressEvenForZeroLength) {
  alignas(8) uint8_t data[16] = {1, 2, 3};
  for (uint32_t n : {0u, 5u}) {
    std::string out = capture_stdout([&] { EXPECT_EQ(crc32(0u, data + 1, n), 0xFFFFFFFFu); });
    EXPECT_EQ(out, "unalign address for crc32(...),gave up!\n");
    out = capture_stdout([&] { EXPECT_EQ(sum32(0, data + 2, n), 0xFFFFFFFFu); });
    EXPECT_EQ(out, "unalign address for sum32(...),gave up!\n");
  }
  EXPECT_EQ(crc32(0u, data, 0), 0u);
  EXPECT_EQ(crc32(0x1234u, data, 0), 0x1234u);
}

}  // namespace

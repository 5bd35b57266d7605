// SPDX-License-Identifier: Apache-2.0
#include "format/checksum.h"
#include "format/checksum_engines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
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

// Every engine this processor can run, against the oracle: lengths around
// each engine's steps (8 bytes, 16 and 64 for folding, the lanes from 4096
// on), at every address offset within 16 bytes, continuing several seeds.
TEST(Crc32Engines, EachAvailableEngineMatchesTheOracle) {
  const CpuFeatures cpu = cpu_features();
  const struct {
    const char* name;
    Crc32Engine engine;
    bool available;
  } engines[] = {
      {"table", crc32_by_table, true},
      {"clmul", crc32_by_clmul, cpu.clmul},
      {"wide clmul", crc32_by_wide_clmul, cpu.wide_clmul},
      {"armv8", crc32_by_armv8, cpu.armv8_crc},
  };
  const std::vector<uint8_t> v = pattern_bytes((1u << 20) + 64, 5);
  int ran = 0;
  for (const auto& e : engines) {
    if (!e.available) {
      std::printf("crc32 engine %s: not offered by this processor\n", e.name);
      continue;
    }
    ++ran;
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t n = 0; n < 200; ++n) {
        ASSERT_EQ(e.engine(0x5EEDu, v.data() + offset, n), zlib_crc(0x5EEDu, v, offset, n))
            << e.name << " offset " << offset << " length " << n;
      }
    }
    for (size_t n : {255u, 256u, 257u, 383u, 1000u, 4095u, 4096u, 4097u, 4133u, 65536u, 65599u, 1u << 20}) {
      for (uint32_t seed : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        for (size_t offset : {0u, 3u, 8u}) {
          EXPECT_EQ(e.engine(seed, v.data() + offset, n), zlib_crc(seed, v, offset, n))
              << e.name << " seed " << seed << " offset " << offset << " length " << n;
        }
      }
    }
  }
  EXPECT_GE(ran, 1);
}

TEST(Crc32Engines, PickFallsBackToTheTableWithoutTheInstructions) {
  EXPECT_EQ(crc32_pick(CpuFeatures{}), crc32_by_table);
  CpuFeatures all;
  all.clmul = all.wide_clmul = all.armv8_crc = true;
#if defined(__x86_64__)
  EXPECT_EQ(crc32_pick(all), crc32_by_wide_clmul);
  all.wide_clmul = false;
  EXPECT_EQ(crc32_pick(all), crc32_by_clmul);
#elif defined(__aarch64__)
  EXPECT_EQ(crc32_pick(all), crc32_by_armv8);
#else
  EXPECT_EQ(crc32_pick(all), crc32_by_table) << "no instructions to use on this target";
#endif
}

#if defined(__x86_64__) || defined(__aarch64__)
// The words of the first line of /proc/cpuinfo that starts with label
// ("flags" on x86-64, "Features" on arm64): what the kernel says this
// processor offers, read apart from the code under test (which asks the
// processor or the auxiliary vector). Empty when there is no such line.
std::set<std::string> cpuinfo_words(const std::string& label) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != label) continue;
    std::istringstream words(line.substr(colon + 1));
    std::set<std::string> out;
    for (std::string w; words >> w;) out.insert(w);
    return out;
  }
  return {};
}
#endif

// On a processor that offers the instructions, crc32() runs on the engine
// that uses them: a detection that never finds them would cost the
// installation its checksum speed and no result would show it. The kernel
// leaves avx2 and vpclmulqdq out of its flags unless it saves the 256-bit
// registers, which is the condition the wide engine needs too.
TEST(Crc32Engines, TheProcessorsFastestEngineIsTheOneInUse) {
#if defined(__x86_64__)
  const std::set<std::string> flags = cpuinfo_words("flags");
  if (flags.empty()) GTEST_SKIP() << "/proc/cpuinfo has no flags line to compare with";
  const auto has = [&](const char* w) { return flags.count(w) != 0; };
  const bool clmul = has("pclmulqdq") && has("sse4_1");
  const bool wide = clmul && has("avx2") && has("vpclmulqdq");
  if (!clmul) GTEST_SKIP() << "this processor offers no carry-less multiplication (pclmulqdq with sse4_1)";
  const CpuFeatures cpu = cpu_features();
  EXPECT_TRUE(cpu.clmul);
  EXPECT_EQ(cpu.wide_clmul, wide);
  EXPECT_EQ(crc32_engine(), wide ? crc32_by_wide_clmul : crc32_by_clmul)
      << (wide ? "the wide engine" : "the clmul engine") << " is not the one crc32() runs on";
#elif defined(__aarch64__)
  const std::set<std::string> features = cpuinfo_words("Features");
  if (features.empty()) GTEST_SKIP() << "/proc/cpuinfo has no Features line to compare with (an emulator's?)";
  if (features.count("crc32") == 0) GTEST_SKIP() << "this processor offers no CRC32 instructions";
  EXPECT_TRUE(cpu_features().armv8_crc);
  EXPECT_EQ(crc32_engine(), crc32_by_armv8) << "the armv8 engine is not the one crc32() runs on";
#else
  EXPECT_EQ(crc32_engine(), crc32_by_table);
  GTEST_SKIP() << "no engine besides the table on this target";
#endif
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
  // Against a plain byte loop, around the 64-byte steps of the wide paths
  // and over all-0xFF data, whose lane sums grow fastest.
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    std::vector<uint8_t> w = fill ? std::vector<uint8_t>(70000, 0xFF) : pattern_bytes(70000, 3);
    for (uint32_t n : {1u, 15u, 16u, 63u, 64u, 65u, 127u, 4099u, 70000u}) {
      uint32_t expected = 0x10u;
      for (uint32_t i = 0; i < n; ++i) expected += w[i];
      EXPECT_EQ(sum32(0x10u, w.data(), n), expected) << int(fill) << " length " << n;
    }
  }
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

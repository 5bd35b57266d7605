// SPDX-License-Identifier: Apache-2.0
// A signed ubi block read from standard input, as a device without room for
// the image takes it, in a dry run on described partitions: the simulation
// file holds the partition in its own layout, and a stream tampered with on
// the way never gets its tampered bytes onto it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kPeb = 128 * 1024;
constexpr uint32_t kPebs = 8;

// UBI's CRC-32 bit by bit: reflected polynomial 0xEDB88320 from all ones,
// without the final inversion; an oracle independent of burnkit's engines.
uint32_t ubi_crc(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// ubinize's layout with counter 0: an EC header, VID headers at 512, data
// from 2048.
std::vector<uint8_t> ubi_image(uint32_t pebs) {
  std::vector<uint8_t> image = pattern_bytes(size_t(pebs) * kPeb, 7);
  for (uint32_t i = 0; i < pebs; ++i) {
    uint8_t* h = image.data() + size_t(i) * kPeb;
    std::memset(h, 0, 64);
    std::memcpy(h, "UBI#\x01", 5);
    const uint8_t tail[] = {0, 0, 2, 0, 0, 0, 8, 0, 0xCA, 0xFE, 0xF0, 0x0D};  // 512, 2048, sequence
    std::memcpy(h + 16, tail, sizeof tail);
    const uint32_t crc = ubi_crc(h, 60);
    for (int b = 0; b < 4; ++b) h[60 + b] = uint8_t(crc >> (24 - 8 * b));
    std::memset(h + 64, 0xFF, 512 - 64);
  }
  return image;
}

class SignedUbiStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell("minisign -G -W -p maker.pub -s maker.key"), 0);
    image_ = ubi_image(5);
    ASSERT_TRUE(rom_write_file(dir.file("rootfs.ubi"), image_));
    RunResult r = run_binary(MKROM_BIN, {"-o", "fw.rom", "--sign", "maker.key", "--block",
                                         "file=rootfs.ubi,type=ubi,id=3,name=rootfs,cypher=c3"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  int shell(const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1 </dev/null").c_str());
  }
  RunResult install_stream(const std::string& image) {
    const std::string path = dir.file(image);
    RunOptions options;
    options.stdin_path = path.c_str();
    return run_binary(BURNKIT_BIN,
                      {"-e", "-", "-m", "--geometry", "mtd3=nand:2048:64:128KiB:1MiB,bad=2", "--pubkey", "maker.pub",
                       "--signature", "fw.rom.minisig"},
                      dir.path(), options);
  }
  std::vector<uint8_t> fake() {
    std::ifstream in(dir.file("fake-mtd3-rootfs"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir dir;
  std::vector<uint8_t> image_;
};

TEST_F(SignedUbiStream, SimulationFileHoldsThePartitionWithCountersAndBadBlocksInPlace) {
  const RunResult r = install_stream("fw.rom");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> file = fake();
  ASSERT_EQ(file.size(), size_t(kPebs) * kPeb);
  // Image blocks 0, 1 at 0, 1; bad block 2 erased; blocks 2..4 at 3..5;
  // 6 and 7 an EC header alone. A described partition holds no counters:
  // every block starts at 1.
  const int from[kPebs] = {0, 1, -1, 2, 3, 4, -2, -2};
  for (uint32_t i = 0; i < kPebs; ++i) {
    const uint8_t* b = file.data() + size_t(i) * kPeb;
    SCOPED_TRACE(i);
    if (from[i] == -1) {
      EXPECT_EQ(std::vector<uint8_t>(b, b + kPeb), std::vector<uint8_t>(kPeb, 0xFF));
      continue;
    }
    ASSERT_EQ(std::memcmp(b, "UBI#\x01", 5), 0);
    EXPECT_EQ(be32(b + 8), 0u);
    EXPECT_EQ(be32(b + 12), 1u);
    EXPECT_EQ(be32(b + 24), 0xCAFEF00Du);
    EXPECT_EQ(be32(b + 60), ubi_crc(b, 60));
    const std::vector<uint8_t> rest(b + 64, b + kPeb);
    if (from[i] >= 0) {
      const uint8_t* want = image_.data() + size_t(from[i]) * kPeb;
      EXPECT_TRUE(rest == std::vector<uint8_t>(want + 64, want + kPeb));
    } else {
      EXPECT_EQ(rest, std::vector<uint8_t>(kPeb - 64, 0xFF));
    }
  }
}

TEST_F(SignedUbiStream, TamperedChunkNeverReachesTheSimulationFile) {
  std::vector<uint8_t> rom = read_file_bytes(dir.file("fw.rom"));
  const size_t at = 128 + 128 + 3 * kPeb + 1000;  // inside image block 3
  rom[at] ^= 0x01;
  ASSERT_TRUE(rom_write_file(dir.file("tampered.rom"), rom));
  const RunResult r = install_stream("tampered.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("image changed after its signature was checked,-: chunk at byte"), std::string::npos) << r.out;
  // What landed is whole image blocks before the tampered chunk, each as signed.
  const std::vector<uint8_t> file = fake();
  EXPECT_LE(file.size(), size_t(4) * kPeb);
  for (size_t off = 64; off < file.size(); ++off) {
    if (off % kPeb < 64 || (off >= 2 * kPeb && off < 3 * kPeb)) continue;
    const size_t image_off = off < 2 * kPeb ? off : off - kPeb;
    ASSERT_EQ(file[off], image_[image_off]) << off;
  }
}

}  // namespace

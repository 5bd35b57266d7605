// SPDX-License-Identifier: Apache-2.0
#include "rom/open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/image_builder.h"
#include "common/unique_fd.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_file.h"

namespace {

struct OpenResult {
  int result;
  std::string out;
  RomFile file;
};

OpenResult open_file(const std::string& path) {
  OpenResult r{};
  r.out = capture_stdout([&] {
    r.result = rom_open_file(path.c_str(), &r.file);
    if (r.result != BK_OK) return;
    FileReader image(static_cast<UniqueFd&&>(r.file.opened));
    r.result = rom_open(path.c_str(), &r.file, image);
  });
  // Accepted and refused never mix.
  EXPECT_EQ(r.result == BK_OK, r.file.refusal == ROM_ACCEPTED);
  EXPECT_TRUE(r.result == BK_OK || r.result == BK_FAILED) << r.result;
  return r;
}

ImageRom rom_with_hsize(uint32_t hsize) {
  ImageRom r;
  r.hsize = hsize;
  return r;
}

TEST(RomOpen, RefusesShortMissingAndOversizedFiles) {
  TempDir dir;
  const std::string p = dir.file("img");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    RomRefusal refusal;
    std::string out;
  };
  std::vector<uint8_t> rom = rom_build_image(ImageRom{}, {});
  std::vector<uint8_t> other(128, 0x11);
  std::fill(other.begin() + 4, other.begin() + 8, 0);  // hsize 0
  std::vector<uint8_t> big(128, 0x22);
  std::memcpy(big.data() + 4, "\x00\x00\x01\x00", 4);  // hsize 256, magic of neither kind
  std::vector<uint8_t> short_block(rom.begin(), rom.begin() + 127);
  format_put_be32(short_block.data(), ROM_BLK_MAGIC);
  const std::string foreign = "not a burnkit image (no ROM or block magic)\n";
  // No failure line shows "Success": a short file has no error to show.
  const Case cases[] = {
      {"empty file", {}, ROM_NOT_IMAGE, foreign},
      {"3 bytes", {0xAD, 0x24, 0xEC}, ROM_NOT_IMAGE, foreign},
      {"127 bytes", std::vector<uint8_t>(rom.begin(), rom.begin() + 127), ROM_HEADER_CUT, "rom or block file too small,127<128\n"},
      {"127 bytes of a block", short_block, ROM_HEADER_CUT, "rom or block file too small,127<128\n"},
      {"hsize 200", rom_build_image(rom_with_hsize(200), {}), ROM_HEADER_TOO_BIG, "rom or block file too small,128<200\n"},
      // The magic comes before the size: a foreign file is called one.
      {"other magic, big hsize", big, ROM_NOT_IMAGE, foreign},
      {"neither magic", other, ROM_NOT_IMAGE, foreign},
      {"a text file", std::vector<uint8_t>(300, 'a'), ROM_NOT_IMAGE, foreign},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(rom_write_file(p, c.bytes));
    OpenResult r = open_file(p);
    EXPECT_EQ(r.file.refusal, c.refusal) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  OpenResult missing = open_file(dir.file("nope"));
  EXPECT_EQ(missing.file.refusal, ROM_CANNOT_OPEN);
  EXPECT_EQ(missing.out, "failed to open rom or block,No such file or directory," + dir.file("nope") + "\n");
}

TEST(RomOpen, TellsRomFromBlockFileAndChecksTheHeader) {
  TempDir dir;
  const std::string p = dir.file("img");
  ASSERT_TRUE(rom_write_file(p, rom_build_image(ImageRom{}, {ImageBlock{}})));
  OpenResult rom = open_file(p);
  EXPECT_EQ(rom.result, BK_OK);
  EXPECT_EQ(rom.file.kind, ROM_KIND_ROM);
  EXPECT_EQ(rom.out, "");
  EXPECT_EQ(rom.file.size, 128u + 128u);

  ImageBlock blk;
  blk.payload = {1, 2, 3};
  std::vector<uint8_t> bytes = rom_build_block(blk);
  ASSERT_TRUE(rom_write_file(p, bytes));
  OpenResult block = open_file(p);
  EXPECT_EQ(block.result, BK_OK);
  EXPECT_EQ(block.file.kind, ROM_KIND_BLOCK);

  const uint32_t stored = format_get_be32(bytes.data() + 8);
  bytes[41] ^= 0x01;  // one byte of the name
  ASSERT_TRUE(rom_write_file(p, bytes));
  OpenResult bad = open_file(p);
  EXPECT_EQ(bad.file.refusal, ROM_BAD_HCRC);
  HeaderBuffer hb{};
  std::memcpy(hb.bytes, bytes.data(), 128);
  char expect[128];
  std::snprintf(expect, sizeof expect, "invalid blk hdr crc,0x%08x!=0x%08x\n", stored, format_header_crc(&hb, 128));
  EXPECT_EQ(bad.out, std::string(expect) + "failed to check file," + p + "\n");

  ImageRom r;
  r.bad_hcrc = true;
  ASSERT_TRUE(rom_write_file(p, rom_build_image(r, {})));
  OpenResult badrom = open_file(p);
  EXPECT_EQ(badrom.file.refusal, ROM_BAD_HCRC);
  EXPECT_EQ(badrom.out.rfind("invalid rom hdr crc,0x", 0), 0u) << badrom.out;
}

TEST(RomOpen, HsizeZeroIsCheckedOverNoBytes) {
  TempDir dir;
  ImageBlock blk;
  blk.hsize = 0u;  // the crc over zero bytes is 0, stored as such
  std::vector<uint8_t> bytes = rom_build_block(blk);
  ASSERT_EQ(format_get_be32(bytes.data() + 8), 0u);
  ASSERT_TRUE(rom_write_file(dir.file("b"), bytes));
  OpenResult opened = open_file(dir.file("b"));
  EXPECT_EQ(opened.result, BK_OK);
  EXPECT_EQ(opened.file.kind, ROM_KIND_BLOCK);
}

class VerifyTest : public ::testing::Test {
 protected:
  int verify(const ImageBlock& blk, std::string* out, int64_t cut = -1) {
    std::vector<uint8_t> bytes = rom_build_block(blk);
    if (cut >= 0) bytes.resize(static_cast<size_t>(cut));
    EXPECT_TRUE(rom_write_file(dir.file("b"), bytes));
    BlockHeader h{};
    format_decode_block_header(rom_build_block(blk).data(), &h);
    UniqueFd fd(::open(dir.file("b").c_str(), O_RDONLY));
    int r = 0;
    *out = capture_stdout([&] { r = rom_verify_data(h, PlainImage(fd.get()), h.hsize, h.length); });
    return r;
  }
  TempDir dir;
};

TEST_F(VerifyTest, GoodAndBadPayloadsByCheckKind) {
  std::string out;
  for (uint32_t kind : {uint32_t(ROM_FLAG_CRC), uint32_t(ROM_FLAG_CHECKSUM)}) {
    ImageBlock blk;
    blk.flags = kind;
    blk.payload = pattern_bytes(65537);
    EXPECT_EQ(verify(blk, &out), 0);
    EXPECT_EQ(out, "");
    blk.corrupt_payload = true;
    EXPECT_EQ(verify(blk, &out), -14);
    EXPECT_EQ(out.rfind("invalid verify,0x", 0), 0u) << out;
  }
}

TEST_F(VerifyTest, UnknownKindPassesWithoutReadingAndEmptyCrcWantsZero) {
  std::string out;
  ImageBlock blk;
  blk.flags = 0x0300;
  blk.verify = 0x12345678u;
  blk.payload = {9, 9, 9};
  blk.corrupt_payload = true;
  EXPECT_EQ(verify(blk, &out, 128), 0);  // payload not even in the file
  ImageBlock empty;
  empty.flags = ROM_FLAG_CRC;
  EXPECT_EQ(verify(empty, &out), 0);
  empty.verify = 1u;
  EXPECT_EQ(verify(empty, &out), -14);
  EXPECT_EQ(out, "invalid verify,0x00000000!=0x00000001\n");
}

TEST_F(VerifyTest, PayloadCutShortIsAFailure) {
  std::string out;
  ImageBlock blk;
  blk.payload = pattern_bytes(1000);
  EXPECT_EQ(verify(blk, &out, 128 + 500), -14);
  EXPECT_EQ(out, "verify data ends early,500<1000\n");
}

}  // namespace

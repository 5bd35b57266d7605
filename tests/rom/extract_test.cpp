// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "codec/scramble.h"
#include "tests/support/image_builder.h"
#include "rom/info.h"
#include "rom/open.h"
#include "tests/support/capture.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_dir.h"
#include "tests/support/image_file.h"

namespace {

class ExtractTest : public ::testing::Test {
 protected:
  // Extracts image into the temporary directory (as "./" from there) and
  // returns what was printed.
  std::string extract(const std::vector<uint8_t>& image, int with_header, int* result) {
    EXPECT_TRUE(rom_write_file(dir.file("img.rom"), image));
    std::string out;
    char cwd[4096];
    EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
    out = capture_stdout([&] { *result = on_image_file("img.rom", [&](ImageReader& r) {
        return rom_extract_image("img.rom", r, "./", 0, with_header != 0);
      }); });
    EXPECT_EQ(chdir(cwd), 0);
    return out;
  }
  std::vector<uint8_t> file(const std::string& name) { return read_file_bytes(dir.file(name)); }
  TempDir dir;
};

TEST_F(ExtractTest, DecodedFilesHoldThePayloadsUnderTheirNames) {
  const std::vector<uint8_t> plain = pattern_bytes(65537, 3);
  std::vector<uint8_t> scrambled = plain;
  codec_cypher3_encode(scrambled.data(), 65536);
  codec_cypher3_encode(scrambled.data() + 65536, 1);
  const std::vector<ImageBlock> blocks = {
      image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", plain),
      image_block(4, ROM_BLK_TYPE_NAND_OOB, "a/b", scrambled, ROM_BLK_CT_CYPHER3),
      image_block(-1, 42, "des", {1, 2, 3}, ROM_BLK_CT_DES),
  };
  int result = -1;
  std::string out = extract(rom_build_image(ImageRom{}, blocks), 0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file("0-3-nand-raw-kernel"), plain);  // exactly length bytes, no padding
  EXPECT_EQ(file("1-4-nand-oob-a_b"), plain);
  EXPECT_EQ(file("2--1-unknown-des"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_NE(out.find("blk header      :128\nextract to .//0-3-nand-raw-kernel ,no header\nblk magic"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("extract to .//1-4-nand-oob-a_b ,no header\n"), std::string::npos);
  // Nothing but the image and the three files: the name cannot leave the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST_F(ExtractTest, WithHeaderFilesAreBlockFilesAgain) {
  ImageBlock bad = image_block(5, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(17));
  bad.bad_hcrc = true;
  const std::vector<ImageBlock> blocks = {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100)), bad};
  int result = -1;
  std::string out = extract(rom_build_image(ImageRom{}, blocks), 1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("extract to .//0-3-nand-raw-kernel ,with header\n"), std::string::npos);
  std::vector<uint8_t> whole = file("0-3-nand-raw-kernel");
  EXPECT_EQ(whole, rom_build_block(blocks[0]));  // total bytes: header, payload, padding
  EXPECT_EQ(file("1-5-nor-raw-bad-boot"), rom_build_block(bad));

  RomFile f;
  std::string opened = capture_stdout([&] {
    ASSERT_EQ(rom_open_file(dir.file("0-3-nand-raw-kernel").c_str(), &f), BK_OK);
    FileReader image(static_cast<UniqueFd&&>(f.opened));
    EXPECT_EQ(rom_open(dir.file("0-3-nand-raw-kernel").c_str(), &f, image), BK_OK);
  });
  EXPECT_EQ(f.kind, ROM_KIND_BLOCK);
  std::string shown = capture_stdout(
      [&] { EXPECT_EQ(on_image_file(dir.file("0-3-nand-raw-kernel"),
                              [&](ImageReader& r) { return rom_show_info(dir.file("0-3-nand-raw-kernel").c_str(), r, 0, true); }),
                0); });
  EXPECT_EQ(shown.rfind("============block 0================\nblk offset      :0\n", 0), 0u) << shown;
}

TEST_F(ExtractTest, FileModeIs0666LessTheUmaskAndExistingFilesAreTruncated) {
  ASSERT_TRUE(rom_write_file(dir.file("0-3-nand-raw-kernel"), std::vector<uint8_t>(500, 7)));
  mode_t old = umask(022);
  int result = -1;
  extract(rom_build_image(ImageRom{}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", {9})}), 0, &result);
  umask(027);
  extract(rom_build_image(ImageRom{}, {image_block(4, ROM_BLK_TYPE_NAND_RAW, "k2", {9})}), 0, &result);
  umask(old);
  EXPECT_EQ(file("0-3-nand-raw-kernel"), (std::vector<uint8_t>{9}));
  struct stat st;
  ASSERT_EQ(stat(dir.file("0-4-nand-raw-k2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // data: never executable
}

TEST_F(ExtractTest, UncreatableFileIsSkippedTheWalkGoesOnAndTheRunFails) {
  ASSERT_EQ(mkdir(dir.file("1-2-bin-b").c_str(), 0755), 0);
  const std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_BIN, "a", {1}),
                                          image_block(2, ROM_BLK_TYPE_BIN, "b", {2}),
                                          image_block(3, ROM_BLK_TYPE_BIN, "c", {3})};
  int result = 0;
  std::string out = extract(rom_build_image(ImageRom{}, blocks), 0, &result);
  EXPECT_EQ(result, -14);
  EXPECT_NE(out.find("failed to create file,Is a directory,.//1-2-bin-b\n"), std::string::npos) << out;
  EXPECT_EQ(file("0-1-bin-a"), (std::vector<uint8_t>{1}));
  EXPECT_EQ(file("2-3-bin-c"), (std::vector<uint8_t>{3}));
}

// An empty payload is an empty file, whatever its cypher type, and the
// walk goes on; an image that ends inside a block still ends it.
TEST_F(ExtractTest, EmptyPayloadIsAnEmptyFileAndShortImageEndsTheWalk) {
  int result = 0;
  const std::vector<uint8_t> empty_lzma = lzma_payload({});
  ASSERT_FALSE(empty_lzma.empty());
  for (uint32_t cypher : {0u, 1u, 2u, 3u, 4u, 128u, 129u}) {
    SCOPED_TRACE(cypher);
    const std::vector<uint8_t> stored = cypher == ROM_BLK_CT_CYPHER1 ? empty_lzma : std::vector<uint8_t>{};
    std::string out = extract(rom_build_image(ImageRom{}, {image_block(1, ROM_BLK_TYPE_BIN, "e", stored, cypher),
                                                            image_block(2, ROM_BLK_TYPE_BIN, "f", {1})}),
                              0, &result);
    EXPECT_EQ(result, 0) << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << out;
    ASSERT_TRUE(std::filesystem::exists(dir.file("0-1-bin-e")));
    EXPECT_TRUE(file("0-1-bin-e").empty());
    EXPECT_EQ(file("1-2-bin-f"), (std::vector<uint8_t>{1}));
    std::filesystem::remove(dir.file("1-2-bin-f"));
  }
  // With header, a block that runs past the end of the image is a short copy.
  ImageBlock cut = image_block(1, ROM_BLK_TYPE_BIN, "cut", pattern_bytes(1000));
  std::vector<uint8_t> image = rom_build_image(ImageRom{}, {cut});
  image.resize(image.size() - 500);
  std::string out = extract(image, 1, &result);
  EXPECT_EQ(result, -14);
  EXPECT_EQ(file("0-1-bin-cut").size(), 128u + 1008u - 500u);
  const std::string tail = "blk data        :raw\nfailed to copy file,No data available,.//0-1-bin-cut\n";
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// However many stored bytes the image still holds, none included, the
// block's file is a failed copy: an empty file that reported success would
// pass for an empty payload.
TEST_F(ExtractTest, PayloadCutShortByTheImageEndsTheWalkForEveryType) {
  const std::vector<uint8_t> plain = pattern_bytes(1000, 4);
  // Padding and the last 392 stored bytes go: 608 remain, whole groups of
  // cypher4's 32-byte shuffle, so what was copied decodes as it would have.
  // Or the image ends where the payload would start.
  for (uint32_t remain : {608u, 0u}) {
    for (uint32_t cypher : {0u, 2u, 3u, 4u, 128u, 129u}) {
      SCOPED_TRACE("cypher " + std::to_string(cypher) + ", " + std::to_string(remain) + " stored bytes remain");
      std::vector<uint8_t> stored = plain;
      if (cypher == ROM_BLK_CT_CYPHER3) codec_cypher3_encode(stored.data(), int32_t(stored.size()));
      if (cypher == ROM_BLK_CT_CYPHER4) codec_cypher4_encode(stored.data(), int32_t(stored.size()));
      std::vector<uint8_t> image =
          rom_build_image(ImageRom{}, {image_block(1, ROM_BLK_TYPE_BIN, "cut", stored, cypher)});
      image.resize(image.size() - 1008 + remain);
      int result = 0;
      const std::string out = extract(image, 0, &result);
      EXPECT_EQ(result, -14);
      const std::string tail =
          "failed to copy file,No data available\nfailed to copy file,No data available,.//0-1-bin-cut\n";
      EXPECT_EQ(out.substr(out.size() - std::min(out.size(), tail.size())), tail) << out;
      EXPECT_EQ(file("0-1-bin-cut"), std::vector<uint8_t>(plain.begin(), plain.begin() + remain));
    }
  }
}

}  // namespace

namespace {

// File names take the block name with "/" and every byte outside printable
// ASCII as "_", so the "extract to" line cannot carry an escape sequence or
// forge a line either.
TEST_F(ExtractTest, NamesWithControlAndHighBytesBecomeUnderscores) {
  struct Case {
    std::string name;
    std::string file;
  } const kCases[] = {
      {"k\x1b[2J", "0-1-bin-k_[2J"},
      {"a\nextract to x", "0-1-bin-a_extract to x"},
      {"\x7f\xff/x", "0-1-bin-___x"},
      {"plain ~\\", "0-1-bin-plain ~\\"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    int result = -1;
    std::string out = extract(rom_build_image(ImageRom{}, {image_block(1, ROM_BLK_TYPE_BIN, c.name, {5})}), 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("extract to .//" + c.file + " ,no header\n"), std::string::npos) << out;
    EXPECT_EQ(file(c.file), (std::vector<uint8_t>{5}));
    std::filesystem::remove(dir.file(c.file));
  }
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
#include "rom/info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/image_builder.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/image_file.h"

namespace {

// The sample image of these tests as -i -f crc shows it; @PATH@ stands for
// the image's path.
const char kGoldenAllInfo[] = R"(============ROM<@PATH@>=============
rom magic       :0xad24ec0b
rom hsize       :128
rom hcrc        :0xb16e67c0
rom format      :0x00000002
rom flags       :0x00000000
rom lenght      :528
rom verify      :0xffffffff
rom blocks      :3
rom dev id      :42
rom dev name    :devboard-x
rom oem name    :acme-labs-oem-16
rom version     :1.2.3
============block 0================
blk offset      :128
blk header      :128
blk magic       :0xeb9f56c9
blk hsize       :128
blk good hcrc   :0xac74c5ad
blk flags       :0x00000100
blk lenght      :100
blk total       :240
blk good verify :0x28781b16
blk type        :4
blk id          :3
blk name        :kernel
blk version     :2.6.35
blk cypher      :cypher1
blk data        :raw
============block 1================
blk offset      :368
blk header      :128
blk magic       :0xeb9f56c9
blk hsize       :128
blk good hcrc   :0x7d3c7f0a
blk flags       :0x00000200
blk lenght      :17
blk total       :160
blk good verify :0x0000064b
blk type        :5
blk id          :4
blk name        :rootfs
blk version     :1.0
blk cypher      :cypher3
blk data        :file
============block 2================
blk offset      :528
blk header      :128
blk magic       :0xeb9f56c9
blk hsize       :128
blk good hcrc   :0x1e5aa685
blk flags       :0x00000000
blk lenght      :0
blk total       :128
blk none verify :0xffffffff
blk type        :6
blk id          :0
blk name        :0123456789abcdef
blk version     :
blk cypher      :invalid
blk data        :invalid
)";

// A block with a bad header checksum, shown in full with its stored value,
// and an empty block after it.
const char kGoldenBadHeader[] = R"(============ROM<@PATH@>=============
rom magic       :0xad24ec0b
rom hsize       :128
rom hcrc        :0x55070620
rom format      :0x00000002
rom flags       :0x00000000
rom lenght      :272
rom verify      :0xffffffff
rom blocks      :2
rom dev id      :42
rom dev name    :devboard-x
rom oem name    :acme-labs-oem-16
rom version     :1.2.3
============block 0================
blk offset      :128
blk header      :128
blk magic       :0xeb9f56c9
blk hsize       :128
blk bad  hcrc   :0xfd180bd1
blk flags       :0x00000100
blk lenght      :1
blk total       :144
blk none verify :0xa505df1b
blk type        :4
blk id          :0
blk name        :bad
blk version     :1.0
blk cypher      :none
blk data        :raw
============block 1================
blk offset      :272
blk header      :128
blk magic       :0xeb9f56c9
blk hsize       :128
blk good hcrc   :0x42cc8fb2
blk flags       :0x00000100
blk lenght      :0
blk total       :128
blk none verify :0x00000000
blk type        :4
blk id          :0
blk name        :block
blk version     :1.0
blk cypher      :none
blk data        :raw
)";

std::string golden(const std::string& text, const std::string& path) {
  std::string out = text;
  for (size_t at; (at = out.find("@PATH@")) != std::string::npos;) out.replace(at, 6, path);
  return out;
}

class InfoTest : public ::testing::Test {
 protected:
  // Writes the image and returns what rom_show_info printed; *result gets
  // its result.
  std::string show(const std::vector<uint8_t>& bytes, int all_info, int32_t flags, int* result) {
    EXPECT_TRUE(rom_write_file(path, bytes));
    return capture_stdout([&] { *result = on_image_file(path, [&](ImageReader& r) { return rom_show_info(path.c_str(), r, flags, all_info != 0); }); });
  }
  TempDir dir;
  std::string path = dir.file("sample.rom");
};

std::vector<ImageBlock> three_blocks() {
  ImageBlock kernel;
  kernel.type = ROM_BLK_TYPE_NAND_RAW;
  kernel.id = 3;
  kernel.name = "kernel";
  kernel.version = "2.6.35";
  kernel.cypher = ROM_BLK_CT_CYPHER1;
  kernel.payload = pattern_bytes(100, 1);
  ImageBlock rootfs;
  rootfs.type = ROM_BLK_TYPE_NAND_OOB;
  rootfs.id = 4;
  rootfs.name = "rootfs";
  rootfs.flags = ROM_FLAG_CHECKSUM;
  rootfs.cypher = ROM_BLK_CT_CYPHER3;
  rootfs.data_type = ROM_BLK_DATA_FILE;
  rootfs.payload = pattern_bytes(17, 2);
  ImageBlock boot;
  boot.type = ROM_BLK_TYPE_NOR_RAW;
  boot.id = 0;
  boot.name = "0123456789abcdef";  // fills its field
  boot.version = "";
  boot.flags = 0;
  boot.cypher = 77;
  boot.data_type = 1;
  boot.payload = {};
  return {kernel, rootfs, boot};
}

ImageRom sample_rom() {
  ImageRom r;
  r.dev_id = 42;
  r.dev_name = "devboard-x";
  r.oem_name = "acme-labs-oem-16";  // fills its field
  r.version = "1.2.3";
  return r;
}

TEST_F(InfoTest, AllInfoShowsEveryBlockWithChecks) {
  int result = -1;
  std::string out = show(rom_build_image(sample_rom(), three_blocks()), 1, ROM_FLAG_CRC, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, golden(kGoldenAllInfo, path));
}

TEST_F(InfoTest, InfoShowsTheRomHeaderOnly) {
  int result = -1;
  std::string out = show(rom_build_image(sample_rom(), three_blocks()), 0, ROM_FLAG_CRC, &result);
  EXPECT_EQ(result, 0);
  const std::string all = golden(kGoldenAllInfo, path);
  EXPECT_EQ(out, all.substr(0, all.find("============block 0")));
}

TEST_F(InfoTest, BlockFileHasNoRomSectionAndStartsAtZero) {
  int result = -1;
  std::vector<uint8_t> block = rom_build_block(three_blocks()[1]);
  EXPECT_EQ(show(block, 0, 0, &result), "");
  EXPECT_EQ(result, 0);
  std::string out = show(block, 1, 0, &result);
  EXPECT_EQ(result, 0);
  // Block 1 of the sample, now block 0 at position 0 and not verified.
  std::string expect = kGoldenAllInfo;
  expect = expect.substr(expect.find("============block 1"));
  expect = expect.substr(0, expect.find("============block 2"));
  expect.replace(expect.find("block 1"), 7, "block 0");
  expect.replace(expect.find(":368"), 4, ":0");
  expect.replace(expect.find("blk good verify"), 15, "blk none verify");
  EXPECT_EQ(out, expect);
}

// An image cut short walks cleanly when the cut falls at a block boundary
// or inside the last payload that the walk reaches, since a listing reads
// no payload: the ROM header's count and length, and the bytes the walk
// expected to find, still tell. The listing shows what is there, names what
// is missing and fails, where it used to end like a whole image's.
TEST_F(InfoTest, AnImageCutShortIsListedAndFails) {
  const std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(1000, 1)),
                                          image_block(2, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(3000, 2)),
                                          image_block(3, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(500, 3))};
  const std::vector<uint8_t> whole = rom_build_image(sample_rom(), blocks);
  const size_t block1 = 128 + rom_build_block(blocks[0]).size();
  const size_t block2 = block1 + rom_build_block(blocks[1]).size();
  ASSERT_EQ(block2 + rom_build_block(blocks[2]).size(), whole.size());
  int result = -1;
  const std::string full = show(whole, 1, 0, &result);
  ASSERT_EQ(result, 0);
  // The listing of the whole image up to (without) the section of block n.
  const auto sections_before = [&](int n) {
    return n == 3 ? full : full.substr(0, full.find("============block " + std::to_string(n)));
  };
  const std::string counts = "rom header says 3 blocks in " + std::to_string(whole.size() - 128) +
                             " bytes, the image holds 2 blocks in " + std::to_string(block2 - 128) + " bytes\n";
  struct Case {
    const char* what;
    size_t size;
    int listed;  // blocks in the listing
    std::string lines;
  };
  const Case cases[] = {
      {"at the boundary after block 1", block2, 2, counts},
      {"inside block 2's payload", whole.size() - 100, 3, "image ends inside the payload of block 2\n"},
      {"inside block 1's payload, block 2 gone", block1 + 1000, 2,
       "image ends inside the payload of block 1\n" + counts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> cut = whole;
    cut.resize(c.size);
    const std::string out = show(cut, 1, 0, &result);
    EXPECT_EQ(result, BK_FAILED);
    EXPECT_EQ(out, sections_before(c.listed) + c.lines);
  }
}

// What follows the last block: fewer than 128 bytes are ignored, 128 bytes
// are one more block; a bad header checksum is shown and the walk goes on.
TEST_F(InfoTest, TrailingBytesAndBadHeaders) {
  ImageBlock bad;
  bad.name = "bad";
  bad.bad_hcrc = true;
  bad.payload = {1};
  std::vector<uint8_t> image = rom_build_image(sample_rom(), {bad, ImageBlock{}});
  int result = -1;
  std::vector<uint8_t> with127 = image;
  with127.resize(image.size() + 127, 0xEE);
  std::string out = show(with127, 1, 0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, golden(kGoldenBadHeader, path));

  std::vector<uint8_t> with128 = image;
  with128.resize(image.size() + 128, 0);
  out = show(with128, 1, 0, &result);
  EXPECT_EQ(result, -14);  // the zero "block" has a total of 0
  EXPECT_NE(out.find("============block 2================\nblk offset      :400\n"), std::string::npos) << out;
  EXPECT_NE(out.find("invalid blk total,0 at offset 400\n"), std::string::npos) << out;
}

TEST_F(InfoTest, VerificationOnRequestOnly) {
  ImageBlock crc;
  crc.name = "crc";
  crc.payload = pattern_bytes(100, 5);
  crc.corrupt_payload = true;
  ImageBlock sum = crc;
  sum.name = "sum";
  sum.flags = ROM_FLAG_CHECKSUM;
  sum.corrupt_payload = false;
  ImageBlock none = sum;
  none.name = "none";
  none.flags = 0;
  const std::vector<uint8_t> image = rom_build_image(sample_rom(), {crc, sum, none});
  int result = -1;
  std::string out = show(image, 1, 0, &result);
  EXPECT_EQ(out.find("verify,"), std::string::npos);
  EXPECT_EQ(out.find("good verify"), std::string::npos);
  // "checksum" turns verification on just as "crc" does: each block uses its own kind.
  for (int32_t flags : {int32_t(ROM_FLAG_CRC), int32_t(ROM_FLAG_CHECKSUM)}) {
    out = show(image, 1, flags, &result);
    // Asked to check, a damaged block fails the listing, and says so last.
    EXPECT_EQ(result, -14);
    EXPECT_EQ(out.substr(out.size() - 32), "1 of 3 blocks failed its checks\n") << out;
    EXPECT_NE(out.find("blk header      :128\ninvalid verify,0x"), std::string::npos) << out;
    EXPECT_NE(out.find("blk bad  verify :0x"), std::string::npos);
    EXPECT_NE(out.find("blk good verify :0x"), std::string::npos);
    EXPECT_NE(out.find("blk none verify :0xffffffff"), std::string::npos);
  }
}

TEST_F(InfoTest, WalkStopsAtHeaderSizeAbove144WithSuccess) {
  ImageBlock big;
  big.hsize = 145u;
  int result = -1;
  std::string out = show(rom_build_image(sample_rom(), {ImageBlock{}, big, ImageBlock{}}), 1, 0, &result);
  EXPECT_EQ(result, 0);
  const std::string tail =
      "============block 1================\n"
      "blk offset      :256\n"
      "blk header      :145\n"
      "suck ,invalid blk header size,145\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(InfoTest, HeaderSizesUpTo144AreWalkedWithTheirPayload) {
  ImageBlock wide;
  wide.hsize = 144u;
  wide.payload = pattern_bytes(20);
  int result = -1;
  std::string out = show(rom_build_image(sample_rom(), {wide, ImageBlock{}}), 1, ROM_FLAG_CRC, &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("blk good hcrc   :"), std::string::npos);
  EXPECT_NE(out.find("blk good verify :"), std::string::npos);
  EXPECT_NE(out.find("blk total       :176\n"), std::string::npos);
  EXPECT_NE(out.find("blk offset      :304\n"), std::string::npos);  // 128 + 176
}

// Totals that cannot move the walk forward end it as a failure: 0 would
// stand still, and a position past 2 GiB would wrap backwards.
TEST_F(InfoTest, WalkAlwaysEnds) {
  ImageBlock zero;
  zero.total = 0u;
  int result = 0;
  std::string out = show(rom_build_image(sample_rom(), {zero}), 1, 0, &result);
  EXPECT_EQ(result, -14);
  EXPECT_NE(out.find("invalid blk total,0 at offset 128\n"), std::string::npos);

  // A sparse file of 3 GiB whose first block claims almost 2 GiB.
  ImageBlock huge;
  huge.total = 0x7FFFFFF0u;
  std::vector<uint8_t> image = rom_build_image(sample_rom(), {huge});
  ASSERT_TRUE(rom_write_file(path, image));
  ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);
  out = capture_stdout([&] { result = on_image_file(path, [&](ImageReader& r) { return rom_show_info(path.c_str(), r, 0, true); }); });
  EXPECT_EQ(result, -14);
  EXPECT_NE(out.find("invalid blk total,2147483632 at offset 128\n"), std::string::npos) << out;

  // The same file with blocks of 1 GiB: two are shown, the third would
  // start beyond the largest position.
  huge.total = 0x40000000u;
  image = rom_build_image(sample_rom(), {huge});
  ASSERT_TRUE(rom_write_file(path, image));
  ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, image.data() + 128, 128, 128 + 0x40000000LL), 128);
  close(fd);
  out = capture_stdout([&] { result = on_image_file(path, [&](ImageReader& r) { return rom_show_info(path.c_str(), r, 0, true); }); });
  EXPECT_EQ(result, -14);
  EXPECT_NE(out.find("blk offset      :1073741952\n"), std::string::npos) << out;
  EXPECT_NE(out.find("invalid blk total,1073741824 at offset 1073741952\n"), std::string::npos) << out;
}

TEST_F(InfoTest, FailuresToOpenGiveMinus14) {
  int result = 0;
  std::string out = capture_stdout([&] { const std::string missing = dir.file("missing");
    result = on_image_file(missing, [&](ImageReader& r) { return rom_show_info(missing.c_str(), r, 0, true); });
   });
  EXPECT_EQ(result, -14);
  EXPECT_EQ(out, "failed to open rom or block,No such file or directory," + dir.file("missing") + "\n");
  std::vector<uint8_t> other(128, 0x11);
  std::fill(other.begin() + 4, other.begin() + 8, 0);  // hsize 0: passes the size test
  out = show(other, 1, 0, &result);
  EXPECT_EQ(result, -14);
  EXPECT_EQ(out.rfind("not a burnkit image (no ROM or block magic),", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

}  // namespace

namespace {

// Texts come from the image: an escape sequence or a line end in them would
// move the cursor, rewrite what was shown ("blk bad  verify" into "blk good
// verify") or forge whole lines. Bytes outside printable ASCII show as \xNN;
// plain text (a backslash included) prints as it is.
TEST_F(InfoTest, TextFieldsShowControlAndHighBytesEscaped) {
  ImageRom rom = sample_rom();
  rom.dev_name = "dev\x1b[2J\\x";
  rom.oem_name = "oem\x7f";
  rom.version = "1.0\r\n\xc3\xa9";
  ImageBlock b;
  b.id = 0;
  b.name = "k\x1b[1A\nblk id :5";
  b.version = "\t\x01\x1f ~";
  b.payload = {1};
  int result = -1;
  const std::string out = show(rom_build_image(rom, {b}), 1, 0, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, golden(R"(============ROM<@PATH@>=============
rom magic       :0xad24ec0b
rom hsize       :128
rom hcrc        :0x24a1e1e9
rom format      :0x00000002
rom flags       :0x00000000
rom lenght      :144
rom verify      :0xffffffff
rom blocks      :1
rom dev id      :42
rom dev name    :dev\x1b[2J\x
rom oem name    :oem\x7f
rom version     :1.0\x0d\x0a\xc3\xa9
============block 0================
blk offset      :128
blk header      :128
blk magic       :0xeb9f56c9
blk hsize       :128
blk good hcrc   :0xebaad47c
blk flags       :0x00000100
blk lenght      :1
blk total       :144
blk none verify :0xa505df1b
blk type        :4
blk id          :0
blk name        :k\x1b[1A\x0ablk id :5
blk version     :\x09\x01\x1f ~
blk cypher      :none
blk data        :raw
)", path));
}

// A total that does not cover the block's header and stored payload puts the
// next "header" inside this payload: headers 16 bytes apart could then share
// one LZMA stream and decode it again and again. Such a block ends the walk
// after it was shown, like a total of 0, whatever the mode.
TEST_F(InfoTest, TotalSmallerThanHeaderAndPayloadEndsTheWalk) {
  struct Case {
    uint32_t total;
    size_t length;
    bool ends;
  } const kCases[] = {
      {16, 1000, true},    // five headers 16 bytes apart, one payload
      {144, 1000, true},   // the next header lies inside the payload
      {142, 15, true},     // one byte short
      {160, 32, false},    // exactly header and payload: a block as written
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.total);
    ImageBlock b;
    b.name = "bomb";
    b.payload = pattern_bytes(c.length);
    b.total = c.total;
    // The payload is followed by a sound block where the walk would go on.
    ImageBlock after;
    after.name = "after";
    std::vector<uint8_t> image = rom_build_image(sample_rom(), {b, after});
    int result = 0;
    std::string out = show(image, 1, 0, &result);
    const std::string line = "invalid blk total," + std::to_string(c.total) + " at offset 128\n";
    if (c.ends) {
      EXPECT_EQ(result, -14);
      EXPECT_EQ(out.substr(out.size() - line.size()), line) << out;
      EXPECT_EQ(out.find("============block 1"), std::string::npos) << out;
      // Extraction writes the one block and stops there.
      char cwd[4096];
      ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
      ASSERT_EQ(chdir(dir.path().c_str()), 0);
      out = capture_stdout([&] { result = on_image_file("sample.rom", [&](ImageReader& r) { return rom_extract_image("sample.rom", r, "./", 0, false); }); });
      ASSERT_EQ(chdir(cwd), 0);
      EXPECT_EQ(result, -14);
      EXPECT_EQ(out.substr(out.size() - line.size()), line) << out;
      EXPECT_EQ(read_file_bytes(dir.file("0-0-nand-raw-bomb")), b.payload);
      EXPECT_FALSE(std::filesystem::exists(dir.file("1-0-nand-raw-bomb")));
    } else {
      EXPECT_EQ(result, 0) << out;
      EXPECT_NE(out.find("============block 1"), std::string::npos) << out;
    }
  }
}

}  // namespace

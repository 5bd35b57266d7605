// SPDX-License-Identifier: Apache-2.0
// The execute mode over whole images: the walk, the verbose listing, header
// and data checks, -s, and the ways a walk ends.
#include <unistd.h>

#include "flash/install_image.h"
#include "format/checksum.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"

namespace {

class InstallImageTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
  }

  // The lengths are not multiples of the 16-byte page, so each makes a padded tail: 100 to 112, 40
  // to 48, 33 to 48. With 128-byte headers the blocks start at 128, 368 and 544 and the image ends
  // at 720, offsets the tests below use as plain numbers.
  std::vector<ImageBlock> three_blocks() {
    return {image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100, 1)),
            image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(40, 2)),
            image_block(3, ROM_BLK_TYPE_NOR_RAW, "rootfs", pattern_bytes(33, 3))};
  }

  int run(const std::vector<uint8_t>& image, int32_t option_flags, std::string* out) {
    image_ = image;
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), image));
    int result = 1;
    settings.option_flags = option_flags;
    *out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
    return result;
  }

  // A stored header word of the block whose header is at position.
  std::string word(uint32_t position, uint32_t offset) const {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", format_get_be32(image_.data() + position + offset));
    return text;
  }

  // Compares the payload's own length from offset 0 and ignores the padding behind it. False can
  // mean erased, partly written or untouched; untouched() tells these apart.
  bool installed(int id, const std::vector<uint8_t>& payload) const {
    return emu_partition(id)->bytes(0, static_cast<uint32_t>(payload.size())) == payload;
  }

  // Never erased nor written: every byte as it was before the run.
  static bool untouched(int id) {
    // The counters catch an erase or write that happens to leave the same bytes. They run on until
    // emu_reset(), so a partition used by an earlier pass must be added anew first.
    const EmuPartition& p = *emu_partition(id);
    return p.erases == 0 && p.writes == 0 && p.bytes(0, p.geometry.size) == bytes_of(EMU_OLD_CONTENT, p.geometry.size);
  }

  std::vector<uint8_t> image_;
};

// Replaces every {key} of text by its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // The search restarts at the front after a replacement, so a value must not contain its own
  // {key}, or the loop would not end. A key that does not occur changes nothing, which the bad
  // header cases below rely on.
  for (const auto& [key, value] : values) {
    const std::string token = "{" + key + "}";
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  }
  return text;
}

TEST_F(InstallImageTest, QuietRunInstallsEveryBlockAndPrintsNothing) {
  const std::vector<ImageBlock> blocks = three_blocks();
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), 0, &out), 0);
  EXPECT_EQ(out, "");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(installed(blocks[i].id, blocks[i].payload)) << i;
}

// Compares the full text, so the order counts too: the pre-flight lines of the three blocks come
// before the first block is listed or erased. ROM_FLAG_CRC makes the verify lines read good; with
// flags 0 they read none.
TEST_F(InstallImageTest, VerboseListingOfARomImage) {
  settings.verbose = 1;
  std::string out;
  ASSERT_EQ(run(rom_build_image(ImageRom{}, three_blocks()), ROM_FLAG_CRC, &out), 0);
  // Blocks at 128, 128 + 240 and 368 + 176; rom lenght is their totals.
  const std::string erase =
      "erase mtd:from 0x00000000 to 0x00020000...\n"
      "\rErasing 64 Kibyte @ 0 --  0 % complete.\rErasing 64 Kibyte @ 10000 -- 50 % complete.\n";
  // Layout numbers are written out, while checksums come from the stored words through the {key}
  // tokens. For block 0, 100 bytes pad to 112 = 7 * 16, a header of 128 makes the total 240, and
  // 128 + 240 = 368 is the next offset. The odd spellings are part of the printed format and must
  // match letter for letter.
  const std::string expected = fill(
      "pre-flight: block 0 to install\n"
      "pre-flight: block 1 to install\n"
      "pre-flight: block 2 to install\n"
      "pre-flight: 3 blocks, 3 to install, 0 refused\n"
      "rom magic       :0xad24ec0b\n"
      "rom hsize       :128\n"
      "rom hcrc        :0x{romhcrc}\n"
      "rom format      :0x00000002\n"
      "rom flags       :0x00000000\n"
      "rom lenght      :592\n"
      "rom verify      :0xffffffff\n"
      "rom blocks      :3\n"
      "rom dev id      :1\n"
      "rom dev name    :devboard\n"
      "rom oem name    :burnkit\n"
      "rom version     :1.0.0\n"
      "blk index       :0\n"
      "blk offset      :128\n"
      "blk header      :128\n"
      "blk magic       :0xeb9f56c9\n"
      "blk hsize       :0x00000080\n"
      "blk good hcrc   :0x{hcrc0}\n"
      "blk flags       :256\n"
      "blk lenght      :100\n"
      "blk total       :240\n"
      "blk good verify :0x{verify0}\n"
      "blk type        :6\n"
      "blk id          :1\n"
      "blk name        :boot\n"
      "blk version     :1.0\n"
      "blk cypher      :none\n"
      "blk data        :raw\n"
      "open mtd:/dev/mtd1\n"
      "info mtd:type=nor,size=131072,block=65536,page=16  ,oob=0   \n" +
          erase +
          "decode2flash: write align=65536:16\n"
          "decode: cypher(0)\n"
          "decode      :100     ,mtd_offset:0x00000000,buf_offset:0       \n"
          "write pad = 100   ,align = 112   \n"
          "decode: 100      ?=100      done\n"
          "blk execute:done\n"
          "blk index       :1\n"
          "blk offset      :368\n"
          "blk header      :128\n"
          "blk magic       :0xeb9f56c9\n"
          "blk hsize       :0x00000080\n"
          "blk good hcrc   :0x{hcrc1}\n"
          "blk flags       :256\n"
          "blk lenght      :40\n"
          "blk total       :176\n"
          "blk good verify :0x{verify1}\n"
          "blk type        :6\n"
          "blk id          :2\n"
          "blk name        :kernel\n"
          "blk version     :1.0\n"
          "blk cypher      :none\n"
          "blk data        :raw\n"
          "open mtd:/dev/mtd2\n"
          "info mtd:type=nor,size=131072,block=65536,page=16  ,oob=0   \n" +
          erase +
          "decode2flash: write align=65536:16\n"
          "decode: cypher(0)\n"
          "decode      :40      ,mtd_offset:0x00000000,buf_offset:0       \n"
          "write pad = 40    ,align = 48    \n"
          "decode: 40       ?=40       done\n"
          "blk execute:done\n"
          "blk index       :2\n"
          "blk offset      :544\n"
          "blk header      :128\n"
          "blk magic       :0xeb9f56c9\n"
          "blk hsize       :0x00000080\n"
          "blk good hcrc   :0x{hcrc2}\n"
          "blk flags       :256\n"
          "blk lenght      :33\n"
          "blk total       :176\n"
          "blk good verify :0x{verify2}\n"
          "blk type        :6\n"
          "blk id          :3\n"
          "blk name        :rootfs\n"
          "blk version     :1.0\n"
          "blk cypher      :none\n"
          "blk data        :raw\n"
          "open mtd:/dev/mtd3\n"
          "info mtd:type=nor,size=131072,block=65536,page=16  ,oob=0   \n" +
          erase +
          "decode2flash: write align=65536:16\n"
          "decode: cypher(0)\n"
          "decode      :33      ,mtd_offset:0x00000000,buf_offset:0       \n"
          "write pad = 33    ,align = 48    \n"
          "decode: 33       ?=33       done\n"
          "blk execute:done\n"
          "rom execute:done\n",
      {{"romhcrc", word(0, 8)},
       {"hcrc0", word(128, 8)},
       {"verify0", word(128, 28)},
       {"hcrc1", word(368, 8)},
       {"verify1", word(368, 28)},
       {"hcrc2", word(544, 8)},
       {"verify2", word(544, 28)}});
  EXPECT_EQ(out, expected);
}

TEST_F(InstallImageTest, BlockFileIsOneBlockAtPositionZeroWithoutRomLines) {
  const ImageBlock block = image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(64));
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(run(rom_build_block(block), 0, &out), 0);
  // Compared from the first character of the output, so a rom line printed ahead of the block
  // would break the match.
  const std::string start =
      "pre-flight: block 0 to install\npre-flight: 1 blocks, 1 to install, 0 refused\n"
      "blk index       :0\nblk offset      :0\nblk header      :128\nblk magic  ";
  EXPECT_EQ(out.compare(0, start.size(), start), 0) << out;
  EXPECT_NE(out.find("blk none verify :0x"), std::string::npos) << "no check kind in -f";
  EXPECT_TRUE(installed(2, block.payload));
}

// Block 2 stays intact as a control, so good and bad lines appear in one listing. Force turns both
// faults into remarks: the result is 0 and the damaged bytes are installed as they stand.
TEST_F(InstallImageTest, ForceInstallsABadHeaderAndAFailedVerificationAndListsThem) {
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[0].bad_hcrc = true;
  blocks[1].corrupt_payload = true;
  settings.verbose = 1;
  std::string out;
  ASSERT_EQ(run(rom_build_image(ImageRom{}, blocks), ROM_FLAG_FORCE | ROM_FLAG_CHECKSUM, &out), 0);
  EXPECT_NE(out.find("blk bad  hcrc   :0x" + word(128, 8) + "\n"), std::string::npos) << out;
  // The data are checked by the pre-flight, before anything is listed.
  EXPECT_EQ(out.rfind("invalid verify,0x", 0), 0u) << out;
  EXPECT_NE(out.find("blk bad  verify :0x" + word(368, 28) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("blk good verify :0x" + word(544, 28) + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("not installed"), std::string::npos) << out;
  EXPECT_TRUE(installed(1, blocks[0].payload));
  // The bit is flipped in the built image while blocks[1].payload stays intact, so the bytes
  // expected on flash are rebuilt here.
  std::vector<uint8_t> corrupted = blocks[1].payload;
  corrupted[0] ^= 0x01;
  EXPECT_TRUE(installed(2, corrupted));
}

// A block that cannot be vouched for is refused before anything is
// erased: without -s no partition is touched at all; with -s the others go
// in, and the run still fails at the end.
TEST_F(InstallImageTest, BadHeaderOrFailedDataCheckIsRefusedBeforeAnythingIsErased) {
  struct Case {
    const char* what;
    bool bad_hcrc;
    bool corrupt;
    int32_t flags;
    std::string refusal;  // the output of the refused block
  };
  // The header checksum is examined even with flags 0, while payload damage is refused when a
  // check kind is given. {got} and {stored} are filled in per run.
  const Case cases[] = {
      {"bad header", true, false, 0, "block 1 not installed: bad header checksum (-f force installs it)\n"},
      {"bad header, data checked", true, false, ROM_FLAG_CRC,
       "block 1 not installed: bad header checksum (-f force installs it)\n"},
      {"failed crc", false, true, ROM_FLAG_CRC,
       "invalid verify,0x{got}!=0x{stored}\nblock 1 not installed: data check failed (-f force installs it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int skip : {0, 1}) {
      // Without the reset, untouched() would see the installs and counters of an earlier pass with
      // -s.
      emu_reset();
      for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
      std::vector<ImageBlock> blocks = three_blocks();
      blocks[1].bad_hcrc = c.bad_hcrc;
      blocks[1].corrupt_payload = c.corrupt;
      settings.skip_bad = skip;
      std::string out;
      const int result = run(rom_build_image(ImageRom{}, blocks), c.flags, &out);
      // The stored verify word and the crc of the corrupted payload.
      std::vector<uint8_t> corrupted = blocks[1].payload;
      corrupted[0] ^= 0x01;
      char got[16];
      std::snprintf(got, sizeof got, "%08x", crc32(0, corrupted.data(), uint32_t(corrupted.size())));
      const std::string refusal = fill(c.refusal, {{"got", got}, {"stored", word(368, 28)}});
      EXPECT_EQ(out, skip ? refusal + "block 1 skipped\n1 of 3 blocks failed and were skipped\n"
                          : refusal);
      EXPECT_EQ(result, -14);
      EXPECT_TRUE(untouched(2));
      // Comparing with skip == 1 checks both directions: without -s block 0 must be missing
      // although it precedes the bad one, because the refusal falls before the walk installs
      // anything.
      EXPECT_EQ(installed(1, blocks[0].payload), skip == 1);
      EXPECT_EQ(installed(3, blocks[2].payload), skip == 1);
      if (!skip) {
        // A false installed() would also fit a partition that was erased and then left; this rules
        // that out.
        EXPECT_TRUE(untouched(1) && untouched(3));
      }
    }
  }
}

// ROM_FLAG_TOOL asks for no data check, so the mismatch goes unreported, the verify line says
// none, and the flipped byte lands on flash with a result of 0.
TEST_F(InstallImageTest, CorruptedDataIsInstalledWhenNoCheckWasAskedFor) {
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[1].corrupt_payload = true;
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), ROM_FLAG_TOOL, &out), 0);
  EXPECT_EQ(out.find("invalid verify"), std::string::npos) << out;
  EXPECT_NE(out.find("blk none verify :0x" + word(368, 28) + "\n"), std::string::npos) << out;
  std::vector<uint8_t> corrupted = blocks[1].payload;
  corrupted[0] ^= 0x01;
  EXPECT_TRUE(installed(2, corrupted));
}

// Everything that can be known before the first erase keeps every
// partition as it was: the middle block of three is the one at fault, and
// the partitions before it are not touched either. With -s the failing
// block is left out, the others go in and the run fails at the end; -f
// force never makes a block fit or suit its partition.
TEST_F(InstallImageTest, BlockThatCannotGoInKeepsEveryPartitionAsItWas) {
  struct Case {
    const char* what;
    void (*change)(ImageBlock* block);
    const char* line;
  };
  // These refusals come from the pre-flight. install_block() called directly behaves otherwise: it
  // writes a nand-oob block to a nor partition and meets cypher 7 after the erase, as
  // pipeline_test.cpp shows.
  const Case cases[] = {
      {"bin block", [](ImageBlock* b) { b->type = ROM_BLK_TYPE_BIN; },
       "block 1 not installed: a block of type bin (1) is never installed\n"},
      {"type outside the table", [](ImageBlock* b) { b->type = 99; },
       "block 1 not installed: a block of type unknown (99) is never installed\n"},
      {"missing partition", [](ImageBlock* b) { b->id = 9; },
       "block 1 not installed: cannot open /dev/mtd9,No such file or directory\n"},
      {"nand block on nor", [](ImageBlock* b) { b->type = ROM_BLK_TYPE_NAND_RAW; },
       "block 1 not installed: a nand-raw block does not go on /dev/mtd2, a nor partition\n"},
      {"nand-oob block on nor", [](ImageBlock* b) { b->type = ROM_BLK_TYPE_NAND_OOB; },
       "block 1 not installed: a nand-oob block does not go on /dev/mtd2, a nor partition\n"},
      {"one byte too many", [](ImageBlock* b) { b->payload = pattern_bytes(2 * 65536 + 1, 2); },
       "block 1 not installed: 131073 bytes do not fit /dev/mtd2 of 131072 bytes\n"},
      {"cypher outside the table", [](ImageBlock* b) { b->cypher = 7; },
       "block 1 not installed: cypher type 7 is not one burnkit decodes\n"},
      {"header of 120 bytes", [](ImageBlock* b) { b->hsize = 120; },
       "block 1 not installed: its header checksum covers only 120 bytes, not its id, type and length "
       "(-f force installs it),image.rom\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int skip : {0, 1}) {
      emu_reset();
      for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
      std::vector<ImageBlock> blocks = three_blocks();
      c.change(&blocks[1]);
      settings.skip_bad = skip;
      std::string out;
      EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), 0, &out), -14);
      EXPECT_EQ(out, skip ? std::string(c.line) + "block 1 skipped\n1 of 3 blocks failed and were skipped\n"
                          : std::string(c.line));
      EXPECT_TRUE(untouched(2));
      EXPECT_EQ(installed(1, blocks[0].payload), skip == 1);
      EXPECT_EQ(installed(3, blocks[2].payload), skip == 1);
      if (!skip) {
        EXPECT_TRUE(untouched(1) && untouched(3));
      }
    }
  }
  // Force passes damage, never the fit.
  settings.skip_bad = 0;
  // The loop ended on a pass with -s that installed blocks 0 and 2, so the partitions are made
  // anew before being checked as untouched.
  emu_reset();
  for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[1].payload = pattern_bytes(2 * 65536 + 1, 2);
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), ROM_FLAG_FORCE, &out), -14);
  EXPECT_EQ(out, "block 1 not installed: 131073 bytes do not fit /dev/mtd2 of 131072 bytes\n");
  EXPECT_TRUE(untouched(1) && untouched(2) && untouched(3));
}

// An image cut short inside its last block's payload: refused before the
// first partition is erased, -f force or not.
TEST_F(InstallImageTest, ImageCutInsideTheLastPayloadInstallsNothing) {
  // The whole image is 720 bytes and block 2's payload runs from 672 to 705. Cutting 30 leaves 690
  // bytes, so 18 of the 33 payload bytes are present; a cut of up to 15 would remove nothing but
  // padding.
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, three_blocks());
  for (int32_t flags : {0, int32_t(ROM_FLAG_FORCE)}) {
    emu_reset();
    for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
    std::string out;
    EXPECT_EQ(run(std::vector<uint8_t>(image.begin(), image.end() - 30), flags, &out), -14);
    EXPECT_EQ(out, "block 2 not installed: the image ends inside its payload of 33 bytes\n");
    EXPECT_TRUE(untouched(1) && untouched(2) && untouched(3));
  }
}

// A failure that shows only while writing (here the flash refuses a write)
// ends the run there without -s; with -s the walk goes on, and the run
// still fails at the end.
TEST_F(InstallImageTest, FailedBlockEndsTheRunUnlessSkipBadIsSet) {
  const std::vector<ImageBlock> blocks = three_blocks();
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, blocks);
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    emu_reset();
    for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
    // The index counts from 0, so the first write to mtd2 fails. The pre-flight cannot foresee
    // this, which is why block 0 is already installed in both passes.
    emu_partition(2)->write_fault.at = 0;
    emu_partition(2)->write_fault.error = EIO;
    settings.skip_bad = skip;
    std::string out;
    EXPECT_EQ(run(image, 0, &out), -14);
    EXPECT_TRUE(installed(1, blocks[0].payload));
    EXPECT_EQ(installed(3, blocks[2].payload), skip == 1);
    if (!skip) {
      EXPECT_TRUE(untouched(3)) << "the block after the failed one was installed";
    }
    const std::string tail = "block 1 skipped\n1 of 3 blocks failed and were skipped\n";
    // The summary must close the output with -s and must not do so without it. The size test keeps
    // the subtraction from wrapping on a short output.
    EXPECT_EQ(out.size() >= tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0, skip == 1)
        << out;
  }
}

// A header size that the walk cannot pass hides every block after it: the
// image is refused before the first erase, as one cut there would be.
TEST_F(InstallImageTest, HeaderSizeAbove144EndsTheRunBeforeAnythingIsErased) {
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[1].hsize = 145;
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), 0, &out), -14);
  EXPECT_EQ(out, "suck ,invalid blk header size,145\n");
  EXPECT_TRUE(untouched(1) && untouched(2) && untouched(3));
}

// What the walk cannot read as a block, after the last one, is no part of
// the image that was built: refused before anything is erased.
TEST_F(InstallImageTest, TrailingBytesAreRefusedBeforeAnythingIsErased) {
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, three_blocks());
  std::string out;
  EXPECT_EQ(run(concat(image, bytes_of(0x00, 127)), 0, &out), -14);
  EXPECT_EQ(out, "image ends 127 bytes into the header of block 3\n");
  EXPECT_TRUE(untouched(1) && untouched(2) && untouched(3));

  // 128 zero bytes are one more header, whose total of 0 cannot move the
  // walk: known before anything is erased.
  emu_reset();
  for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
  for (int32_t flags : {0, int32_t(ROM_FLAG_FORCE)}) {
    EXPECT_EQ(run(concat(image, bytes_of(0x00, 128)), flags, &out), -14);
    EXPECT_EQ(out, "invalid blk total,0 at offset 720\n");
    EXPECT_TRUE(untouched(1) && untouched(2) && untouched(3));
  }
}

TEST_F(InstallImageTest, TotalCarryingThePositionPastTwoGibEndsTheRun) {
  std::vector<ImageBlock> blocks = three_blocks();
  // Position 128 plus 2147483632 gives 2147483760, beyond the largest signed 32-bit value,
  // 2147483647.
  blocks[0].total = 0x7FFFFFF0u;
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), 0, &out), -14);
  EXPECT_EQ(out, "invalid blk total,2147483632 at offset 128\n");
  EXPECT_TRUE(untouched(1));
}

// The next header would lie inside block 0's payload: the walk cannot go
// on, so nothing is installed.
TEST_F(InstallImageTest, TotalSmallerThanHeaderAndPayloadEndsTheRun) {
  std::vector<ImageBlock> blocks = three_blocks();
  // Header and payload need 128 + 100 = 228 bytes. With 144 the next header would be read at 128 +
  // 144 = 272, while the payload occupies 256 to 356.
  blocks[0].total = 144;
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, blocks), 0, &out), -14);
  EXPECT_EQ(out, "invalid blk total,144 at offset 128\n");
  EXPECT_TRUE(untouched(1) && untouched(2) && untouched(3));
}

// A simulation file that is the image itself fails its block; the image
// stays as it was.
TEST_F(InstallImageTest, SimulationFileThatIsTheImageFailsTheBlock) {
  settings.simulate = 1;
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, three_blocks());
  ASSERT_TRUE(rom_write_file(dir.file("image.rom"), image));
  ASSERT_EQ(::link(dir.file("image.rom").c_str(), dir.file("fake-mtd1-boot").c_str()), 0);
  std::string out;
  int result = 1;
  out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
  EXPECT_EQ(result, BK_FAILED);
  EXPECT_EQ(out, "will not write over the image being read,fake-mtd1-boot\n");
  EXPECT_EQ(read_file_bytes(dir.file("image.rom")), image);
}

TEST_F(InstallImageTest, InstallListingShowsHsizeInHexAndFlagsInDecimal) {
  ImageBlock odd = image_block(1, ROM_BLK_TYPE_NONE, "kernel", pattern_bytes(20));
  // 16 prints as 10 in hex and 256 would print as 100, so the expected lines tell the two bases
  // apart.
  odd.hsize = 16;
  odd.flags = 256;
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, {odd}), ROM_FLAG_FORCE, &out), 0);
  EXPECT_NE(out.find("blk hsize       :0x00000010\n"), std::string::npos) << out;
  EXPECT_NE(out.find("blk flags       :256\n"), std::string::npos) << out;
}

// A header of hsize below 128 has a checksum over hsize bytes only: a
// flipped id beyond them still checks good. Such a block is refused before
// its partition is opened, whatever its hsize below 128, unless forced.
TEST_F(InstallImageTest, HeaderShorterThanItsFieldsIsRefusedBeforeTheErase) {
  // 36 ends just before the id field and 40 just behind it, 0 covers nothing, and 127 is one short
  // of the full 128; the refusal is the same for all five.
  for (uint32_t hsize : {0u, 16u, 36u, 40u, 127u}) {
    // A nand-raw block does not suit these nor partitions either; the expected message shows that
    // the header size is judged first.
    ImageBlock short_header = image_block(2, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(50, 4));
    short_header.hsize = hsize;
    // Words are big-endian, so byte 39 is the lowest byte of the id, and flipping its last bit
    // turns 2 into 3.
    std::vector<uint8_t> image = rom_build_image(ImageRom{}, {short_header});
    // The id field (offset 36) lies beyond a checksum over fewer than 40
    // bytes: flip it to send the block to mtd3; the header still checks good.
    if (hsize < 40) image[128 + 39] ^= 0x01;
    for (int id : {2, 3}) emu_partition(id)->fill(EMU_OLD_CONTENT);
    std::string out;
    EXPECT_EQ(run(image, 0, &out), -14) << hsize;
    EXPECT_EQ(out, "block 0 not installed: its header checksum covers only " + std::to_string(hsize) +
                       " bytes, not its id, type and length (-f force installs it),image.rom\n");
    for (int id : {2, 3}) {
      EXPECT_EQ(emu_partition(id)->bytes(0, 64), bytes_of(EMU_OLD_CONTENT, 64)) << hsize << " mtd" << id;
      EXPECT_EQ(emu_partition(id)->erases, 0) << hsize;
    }
  }
  // -f force installs it where its (unchecked) id says.
  ImageBlock forced = image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(50, 4));
  // 64 is still below 128, so force is needed. The type is nor-raw this time because force does
  // not make a nand block suit a nor partition.
  forced.hsize = 64;
  std::string out;
  EXPECT_EQ(run(rom_build_image(ImageRom{}, {forced}), ROM_FLAG_FORCE, &out), 0);
  EXPECT_EQ(out, "");
}

TEST_F(InstallImageTest, ImageThatCannotBeOpenedFails) {
  int result = 0;
  const std::string out = capture_stdout([&] { result = on_image_file("missing.rom", [&](ImageReader& r) { return install_image("missing.rom", r, settings); }); });
  EXPECT_EQ(result, -14);
  EXPECT_EQ(out, "failed to open rom or block,No such file or directory,missing.rom\n");
}

}  // namespace

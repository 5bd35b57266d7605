// SPDX-License-Identifier: Apache-2.0
// --check as a build or update script uses it: a good image passes with one
// line, a damaged or cut one fails with one line per problem; and -x
// --directory writing the files where it is told.
#include <gtest/gtest.h>

#include <filesystem>

#include "format/checksum.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

class CheckMode : public ::testing::Test {
 protected:
  RunResult burnkit(const std::vector<std::string>& args) { return run_binary(BURNKIT_BIN, args, dir.path()); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(rom_write_file(dir.file(name), bytes));
  }
  static std::vector<ImageBlock> three() {
    return {image_block(1, ROM_BLK_TYPE_NAND_RAW, "boot", pattern_bytes(1000, 1)),
            image_block(2, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(5000, 2)),
            image_block(3, ROM_BLK_TYPE_NOR_RAW, "rootfs", pattern_bytes(300, 3))};
  }
  TempDir dir;
};

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

TEST_F(CheckMode, AGoodImagePassesWithOneLine) {
  write("good.rom", rom_build_image(ImageRom{}, three()));
  std::vector<ImageBlock> unchecked = three();
  for (ImageBlock& b : unchecked) b.flags = 0;  // no check kind: nothing to compare, nothing wrong
  write("unchecked.rom", rom_build_image(ImageRom{}, unchecked));
  for (const char* image : {"good.rom", "unchecked.rom"}) {
    const RunResult r = burnkit({"--check", image});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string(image) + ": 3 blocks, no problem found\n");
    EXPECT_EQ(r.err, "");
  }
  // A block file has no ROM header to count its blocks: the walk alone.
  write("block.bin", rom_build_block(three()[1]));
  RunResult block = burnkit({"--check", "block.bin"});
  EXPECT_EQ(block.status, 0) << block.out;
  EXPECT_EQ(block.out, "block.bin: 1 block, no problem found\n");
  std::vector<uint8_t> cut_block = rom_build_block(three()[1]);
  cut_block.resize(cut_block.size() - 100);
  write("cut.bin", cut_block);
  block = burnkit({"--check", "cut.bin"});
  EXPECT_EQ(block.status, 1);
  EXPECT_EQ(block.out, "block 0 (kernel): payload cut short, 4908 of 5000 bytes in the image\n");
  // Nothing is written anywhere; an option of the execute mode is refused
  // rather than taken for having done something.
  RunResult r = burnkit({"-V", "--check=good.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "good.rom: 3 blocks, no problem found\n");
  r = burnkit({"-m", "-V", "--check=good.rom"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out, "refused: -m does nothing in --check; it is for -e\nTry 'burnkit --help' for more information.\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);  // the four images
}

TEST_F(CheckMode, EveryDamagedBlockGetsItsLineAndTheCheckFails) {
  std::vector<ImageBlock> blocks = three();
  blocks[0].bad_hcrc = true;
  blocks[1].corrupt_payload = true;
  blocks[2].flags = ROM_FLAG_CHECKSUM;
  blocks[2].verify = 0x1234;  // a sum32 that the payload does not give
  blocks[2].name = "root\x1b[2J";  // shown escaped, never sent to the terminal
  write("damaged.rom", rom_build_image(ImageRom{}, blocks));
  std::vector<uint8_t> corrupted = blocks[1].payload;
  corrupted[0] ^= 0x01;
  const RunResult r = burnkit({"--check", "damaged.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "block 0 (boot): bad header checksum\n"
                   "block 1 (kernel): data check failed, 0x" + hex(crc32(0, corrupted.data(), 5000)) +
                       " where the header says 0x" + hex(crc32(0, blocks[1].payload.data(), 5000)) + "\n"
                   "block 2 (root\\x1b[2J): data check failed, 0x" + hex(sum32(0, blocks[2].payload.data(), 300)) +
                       " where the header says 0x00001234\n");
}

TEST_F(CheckMode, AnImageCutAnywhereFails) {
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, three());
  // Block 2 starts at 128 + (128 + 1008) + (128 + 5008) = 6400.
  const size_t third = 6400;
  struct Case {
    size_t size;
    std::string out;
  };
  const Case cases[] = {
      {third + 128 + 100, "block 2 (rootfs): payload cut short, 100 of 300 bytes in the image\n"},
      {third + 128, "block 2 (rootfs): payload cut short, 0 of 300 bytes in the image\n"},
      // Cut in the first block: one line, not one more for what follows.
      {128 + 128 + 500, "block 0 (boot): payload cut short, 500 of 1000 bytes in the image\n"},
      // Cut inside the last header: the walk alone would stop there quietly.
      {third + 60, "image ends 60 bytes into the header of block 2\n"
                   "rom header says 3 blocks in 6704 bytes, the image holds 2 blocks in 6272 bytes\n"},
      // Cut exactly between two blocks: only the ROM header knows.
      {third, "rom header says 3 blocks in 6704 bytes, the image holds 2 blocks in 6272 bytes\n"},
      {128, "rom header says 3 blocks in 6704 bytes, the image holds 0 blocks in 0 bytes\n"},
  };
  ASSERT_EQ(image.size(), third + 128 + 304);
  for (const Case& c : cases) {
    write("cut.rom", std::vector<uint8_t>(image.begin(), image.begin() + long(c.size)));
    const RunResult r = burnkit({"--check", "cut.rom"});
    EXPECT_EQ(r.status, 1) << c.size;
    EXPECT_EQ(r.out, c.out) << c.size;
  }
  // Bytes after the last block are no block of the image either.
  std::vector<uint8_t> longer = image;
  longer.resize(image.size() + 16, 0);
  write("long.rom", longer);
  RunResult r = burnkit({"--check", "long.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "image ends 16 bytes into the header of block 3\n");
}

TEST_F(CheckMode, AWalkThatCannotGoOnFails) {
  std::vector<ImageBlock> blocks = three();
  blocks[1].total = 16;  // the next header would lie inside this block
  write("total.rom", rom_build_image(ImageRom{}, blocks));
  RunResult r = burnkit({"--check", "total.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "invalid blk total,16 at offset 1264\n");

  blocks = three();
  blocks[1].hsize = 145;
  write("hsize.rom", rom_build_image(ImageRom{}, blocks));
  r = burnkit({"--check", "hsize.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "block 1: header size 145 is not a block header's\n");

  // What the installation's pre-flight refuses from the header alone.
  blocks = three();
  blocks[1].hsize = 100;
  blocks[1].flags = 0;  // its payload as read from byte 100 is not what was written: no data check to fail
  blocks[2].cypher = 7;
  write("refused.rom", rom_build_image(ImageRom{}, blocks));
  r = burnkit({"--check", "refused.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "block 1 (kernel): header size 100 leaves its id, type and length outside its checksum\n"
                   "block 2 (rootfs): cypher type 7 is not one burnkit decodes\n");

  write("foreign.bin", pattern_bytes(4096, 9));
  r = burnkit({"--check", "foreign.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out, "");
  EXPECT_EQ(r.out.find("no problem"), std::string::npos);
  r = burnkit({"--check", "missing.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "failed to open rom or block,No such file or directory,missing.rom\n");
}

TEST_F(CheckMode, ExtractWritesIntoTheDirectoryItIsGiven) {
  write("two.rom", rom_build_image(ImageRom{}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(70000, 1)),
                                                image_block(4, ROM_BLK_TYPE_NAND_RAW, "../up", pattern_bytes(10, 2))}));
  std::filesystem::create_directory(dir.file("out"));
  RunResult r = burnkit({"-x", "two.rom", "--directory", "out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("extract to out/0-3-nand-raw-kernel ,no header\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file_bytes(dir.file("out/0-3-nand-raw-kernel")), pattern_bytes(70000, 1));
  // A name from the image stays inside the directory.
  EXPECT_EQ(read_file_bytes(dir.file("out/1-4-nand-raw-.._up")), pattern_bytes(10, 2));
  EXPECT_FALSE(std::filesystem::exists(dir.file("0-3-nand-raw-kernel")));

  r = burnkit({"-x", "two.rom", "--dir=" + dir.file("out"), "-g"});  // a prefix, an absolute path
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file_bytes(dir.file("out/0-3-nand-raw-kernel")).size(), 128u + 70000u);

  // A directory that is not there, or a file: one line, nothing written.
  for (const char* where : {"nowhere", "two.rom"}) {
    r = burnkit({"-x", "two.rom", "--directory", where});
    EXPECT_EQ(r.status, 1) << where;
    EXPECT_EQ(r.out, std::string("cannot extract into '") + where + "'," +
                         (where[0] == 'n' ? "No such file or directory" : "Not a directory") + "\n");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

  // A link planted under the name is not followed; its target stays empty.
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("planted"));
  r = burnkit({"-x", "two.rom", "--directory", "planted"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "will not extract through the symbolic link 'planted': name the directory itself\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
  r = burnkit({"-x", "two.rom", "--directory", "planted/"});  // asked for by name: the directory it leads to
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file_bytes(dir.file("elsewhere/1-4-nand-raw-.._up")), pattern_bytes(10, 2));
}

// `burnkit --check *.rom` checks every image it names, each with its own
// lines, a failed one closed by a line that names it; any failure fails the
// run, and a failure does not keep the images after it from being checked.
TEST_F(CheckMode, SeveralImagesAreEachCheckedAndAnyFailureFailsTheRun) {
  write("a.rom", rom_build_image(ImageRom{}, three()));
  std::vector<ImageBlock> damaged = three();
  damaged[1].bad_hcrc = true;
  write("b.rom", rom_build_image(ImageRom{}, damaged));
  write("c.rom", rom_build_image(ImageRom{}, {three()[0]}));
  RunResult r = burnkit({"--check", "a.rom", "c.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "a.rom: 3 blocks, no problem found\nc.rom: 1 block, no problem found\n");
  r = burnkit({"--check", "a.rom", "b.rom", "missing.rom", "--", "c.rom"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out,
            "a.rom: 3 blocks, no problem found\n"
            "block 1 (kernel): bad header checksum\n"
            "b.rom: check failed, see the lines above\n"
            "failed to open rom or block,No such file or directory,missing.rom\n"
            "missing.rom: check failed, see the lines above\n"
            "c.rom: 1 block, no problem found\n");
  EXPECT_EQ(r.err, "");
}

// Every other mode works on one image: a second one refuses the command
// line before anything is read or written (once it was ignored, so a
// script's `-x a.rom b.rom` extracted a.rom alone and passed). --check of
// several images refuses what acts for one image or on the machine.
TEST_F(CheckMode, ASecondImageIsRefusedWhereOnlyOneCanBeUsed) {
  write("a.rom", rom_build_image(ImageRom{}, three()));
  write("b.rom", rom_build_image(ImageRom{}, three()));
  const std::string try_help = "Try 'burnkit --help' for more information.\n";
  const std::string second = "refused: 'b.rom' is a second image; only --check takes several\n" + try_help;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-i", "a.rom", "b.rom"}, second},
      {{"-I", "a.rom", "b.rom"}, second},
      {{"-x", "a.rom", "b.rom"}, second},
      {{"-m", "-e", "a.rom", "b.rom", "--geometry", "mtd1=nand:2048:64:128KiB:1MiB"}, second},
      {{"-e", "a.rom", "--", "b.rom"}, second},
      {{"b.rom", "-x", "a.rom"}, second},
      {{"--check", "a.rom", "b.rom", "--pubkey", "k.pub", "--signature", "a.rom.minisig"},
       "refused: --signature names the signature of one image; with several, each image's own NAME.minisig is "
       "read\n" + try_help},
      {{"--check", "a.rom", "b.rom", "-k"},
       "refused: -k (or -q) with several images; --check of several images only reads them\n" + try_help},
      {{"--check", "a.rom", "b.rom", "-r"},
       "refused: -r with several images; --check of several images only reads them\n" + try_help},
      {{"--check", "a.rom", "b.rom", "-h"},
       "refused: -h with several images; --check of several images only reads them\n" + try_help},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.args) joined += w + " ";
    const RunResult r = burnkit(c.args);
    EXPECT_EQ(r.status, 2) << joined << r.out;
    EXPECT_EQ(r.out, c.out) << joined;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << joined;  // nothing written
  }
}

}  // namespace

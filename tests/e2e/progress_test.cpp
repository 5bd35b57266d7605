// SPDX-License-Identifier: Apache-2.0
// What an installation tells while it runs and when it ends: the
// --progress lines an update daemon reads, and the summary line of every
// installation. Dry runs on described partitions, so no device is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_dir.h"

namespace {

const char kNand[] = "nand:2048:64:128KiB:1MiB";

class Progress : public ::testing::Test {
 protected:
  RunResult burnkit(const std::vector<std::string>& args) { return run_masked(BURNKIT_BIN, args, dir.path()); }
  void write_image(const std::string& name, const std::vector<ImageBlock>& blocks) {
    ASSERT_TRUE(rom_write_file(dir.file(name), rom_build_image(ImageRom{}, blocks)));
  }
  TempDir dir;
};

struct Line {
  int block;
  uint64_t done, total;
  int percent;
};

// The progress lines of an output, in order; every other line is left out.
std::vector<Line> progress_lines(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string text;
  while (std::getline(in, text)) {
    if (text.rfind("progress ", 0) != 0) continue;
    Line l{};
    std::istringstream fields(text.substr(9));
    fields >> l.block >> l.done >> l.total >> l.percent;
    EXPECT_TRUE(fields.eof() && !fields.fail()) << "not four numbers: " << text;
    lines.push_back(l);
  }
  return lines;
}

TEST_F(Progress, LinesForEachPieceOfAStoredPayloadThenTheSummary) {
  // 300000 bytes are read in pieces of 65536: the percent of each piece,
  // held below 100 until the padded tail is written.
  write_image("two.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000, 1)),
                          image_block(1, ROM_BLK_TYPE_NAND_RAW, "env", pattern_bytes(100, 2))});
  const RunResult r = burnkit({"-m", "--geometry", kNand, "--progress", "-e", "two.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "progress 0 0 300000 0\n"
            "progress 0 65536 300000 21\n"
            "progress 0 131072 300000 43\n"
            "progress 0 196608 300000 65\n"
            "progress 0 262144 300000 87\n"
            "progress 0 300000 300000 99\n"
            "progress 0 300000 300000 100\n"
            "progress 1 0 100 0\n"
            "progress 1 100 100 99\n"
            "progress 1 100 100 100\n"
            "installed 2 blocks, 300100 bytes in T s\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Progress, AnLzmaBlockCountsItsDecodedBytesAgainstTheSizeItsHeaderDeclares) {
  const std::vector<uint8_t> plain = pattern_bytes(600000, 3);
  const std::vector<uint8_t> packed = lzma_payload(plain);
  ASSERT_FALSE(packed.empty());
  write_image("lzma.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", packed, ROM_BLK_CT_CYPHER1)});
  const RunResult r = burnkit({"-m", "--geometry", kNand, "--progress", "-e", "lzma.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<Line> lines = progress_lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines.front().done, 0u);
  EXPECT_EQ(lines.front().percent, 0);
  EXPECT_EQ(lines.back().done, plain.size());
  EXPECT_EQ(lines.back().percent, 100);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].block, 0);
    EXPECT_EQ(lines[i].total, plain.size());
    // Below 100 until the block is written, however far the decoder is.
    const uint64_t percent = std::min<uint64_t>(lines[i].done * 100 / plain.size(), 99);
    EXPECT_EQ(uint64_t(lines[i].percent), i + 1 == lines.size() ? 100 : percent);
    if (i > 0) {
      EXPECT_GT(lines[i].percent, lines[i - 1].percent) << "a percent repeated or went back";
    }
  }
  EXPECT_EQ(r.out.substr(r.out.rfind("installed ")), "installed 1 blocks, 600000 bytes in T s\n");
}

TEST_F(Progress, AFailedBlockStopsBelowAHundredAndTheSummarySaysWhatWasNotInstalled) {
  // An LZMA stream cut in half under a header of its cut length: its
  // declared size fits the 256 KiB partition, and only decoding finds the
  // stream short, after it began to write. Its lines count the decoded
  // bytes of its declared size. With -s the walk goes on; a block the
  // selection leaves out and a script block give no lines.
  std::vector<uint8_t> packed = lzma_payload(pattern_bytes(200000, 4));
  ASSERT_FALSE(packed.empty());
  packed.resize(packed.size() / 2);
  write_image("fails.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "big", packed, ROM_BLK_CT_CYPHER1),
                            image_block(1, ROM_BLK_TYPE_NAND_RAW, "small", pattern_bytes(1000, 5)),
                            image_block(2, ROM_BLK_TYPE_NAND_RAW, "other", pattern_bytes(1000, 6)),
                            image_block(3, ROM_BLK_TYPE_SCRIPT, "script", pattern_bytes(10, 7))});
  const std::string geometry = "nand:2048:64:128KiB:256KiB";
  RunResult r = burnkit({"-m", "--geometry", geometry, "-o", "0,1", "-s", "--progress", "-e", "fails.rom"});
  EXPECT_EQ(r.status, 1);
  std::vector<Line> lines = progress_lines(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  size_t first = 0;
  for (; first < lines.size() && lines[first].block == 0; ++first) {
    EXPECT_EQ(lines[first].total, 200000u);
    EXPECT_LT(lines[first].percent, 100) << "a failed block has no 100 line";
  }
  EXPECT_GE(first, 2u) << r.out;
  EXPECT_EQ(lines[0].percent, 0);
  // Everything but block 0's lines, whole (the decoder's line names its
  // descriptor, which depends on what the test runner left open).
  std::string rest;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("failed to Decode file,Bad message,", 0) == 0) line = "failed to Decode file,Bad message,FD";
    if (line.rfind("progress 0 ", 0) != 0) rest += line + "\n";
  }
  EXPECT_EQ(rest,
            "decode EOF,but finished without mark!\n"
            "failed to Decode file,Bad message,FD\n"
            "failed to decode by cypher(1)!\n"
            "failed to decode,Bad message,/dev/mtd0\n"
            "block 0 skipped\n"
            "progress 1 0 1000 0\n"
            "progress 1 1000 1000 99\n"
            "progress 1 1000 1000 100\n"
            "1 of 4 blocks failed and were skipped\n"
            "installed 1 blocks, 1000 bytes in T s\n"
            "failed: block 0 (big) on fake-mtd0-big: decoding or writing failed\n"
            "mtd0 big: erased, partly written; mtd1 small: new\n");

  // Without -s the installation ends at the failed block.
  r = burnkit({"-m", "--geometry", geometry, "-e", "fails.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(r.out.find("installed ")),
            "installed 0 blocks, 0 bytes in T s\n"
            "failed: block 0 (big) on fake-mtd0-big: decoding or writing failed\n"
            "not installed: block 0 and every block after it\n"
            "mtd0 big: erased, partly written; mtd1 small: untouched; mtd2 other: untouched\n");
}

TEST_F(Progress, TheSummaryShowsAHostileBlockNameAsPrintableText) {
  // A name that would clear the operator's screen, and a line end that would
  // forge a line of the summary.
  write_image("hostile.rom", {image_block(7, ROM_BLK_TYPE_BIN, "\x1b[2J\nok\x7f", pattern_bytes(10))});
  const RunResult r = burnkit({"-m", "--geometry", kNand, "-e", "hostile.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "block 0 not installed: a block of type bin (1) is never installed\n"
            "installed 0 blocks, 0 bytes in T s\n"
            "failed: block 0 (?[2J?ok?): type cannot be installed\n"
            "not installed: block 0 and every block after it\n");
}

TEST_F(Progress, ProgressAndJsonCannotShareStandardOutput) {
  write_image("one.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100))});
  const RunResult r = burnkit({"-m", "--geometry", kNand, "--progress", "--json", "-e", "one.rom"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "--progress and --json both write to standard output: give one of them\n"
            "Try 'burnkit --help' for more information.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd0-kernel")));
}

}  // namespace

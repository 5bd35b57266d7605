// SPDX-License-Identifier: Apache-2.0
// What an operator reads: which operands and options each mode takes (an
// option a mode never reads is refused, naming the mode), and the summary
// that ends every installation, word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kTryHelp[] = "Try 'burnkit --help' for more information.\n";
const std::vector<std::string> kGeometry = {"--geometry", "mtd0=nand:2048:64:128KiB:1MiB", "--geometry",
                                            "mtd1=nand:2048:64:128KiB:1MiB"};

class OperatorView : public ::testing::Test {
 protected:
  void SetUp() override {
    write_image("a.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(3000, 1)),
                          image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(2000, 2))});
    write_image("b.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(10, 3))});
  }
  RunResult burnkit(std::vector<std::string> args, bool dry = false) {
    if (dry) args.insert(args.begin(), kGeometry.begin(), kGeometry.end());
    return run_masked(BURNKIT_BIN, args, dir.path());
  }
  void write_image(const std::string& name, const std::vector<ImageBlock>& blocks) {
    ASSERT_TRUE(rom_write_file(dir.file(name), rom_build_image(ImageRom{}, blocks)));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
};

// Per mode: the operands it takes and the options it reads. A refusal is
// its line and the pointer to --help, exit status 2, and nothing done.
TEST_F(OperatorView, EachModeTakesItsOwnOperandsAndOptionsAndRefusesTheRestNamingTheMode) {
  std::filesystem::create_directory(dir.file("out"));
  const auto refused = [](const std::string& option, const std::string& mode, const std::string& for_what) {
    return "refused: " + option + " does nothing in " + mode + "; it is for " + for_what + "\n" + kTryHelp;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // whole; "" for a run whose output is not the point
  } const cases[] = {
      // Options of the execute mode elsewhere.
      {{"--progress", "-i", "a.rom"}, 2, refused("--progress", "-i (all info)", "-e")},
      {{"--changed-only", "--check", "a.rom"}, 2, refused("--changed-only", "--check", "-e")},
      {{"-o", "1", "-I", "a.rom"}, 2, refused("-o", "-I (info)", "-e")},
      {{"-a", "pad=0x00", "-x", "a.rom"}, 2, refused("-a", "-x (extract)", "-e")},
      {{"-s", "-i", "a.rom"}, 2, refused("-s", "-i (all info)", "-e")},
      {{"-z", "-x", "a.rom"}, 2, refused("-z", "-x (extract)", "-e")},
      {{"-m", "-i", "a.rom"}, 2, refused("-m", "-i (all info)", "-e")},
      {{"--geometry", "mtd0=nand:2048:64:128KiB:1MiB", "--check", "a.rom"}, 2,
       refused("--geometry", "--check", "-e -m")},
      {{"--readback", "--check", "a.rom"}, 2, refused("--readback", "--check", "-e")},
      {{"--markbad", "-x", "a.rom"}, 2, refused("--markbad", "-x (extract)", "-e")},
      // And the other way round.
      {{"-g", "-m", "-e", "a.rom"}, 2, refused("-g", "-e (execute)", "-x")},
      {{"-f", "crc", "--check", "a.rom"}, 2, refused("-f", "--check", "-I, -i, -x and -e")},
      {{"--directory", "out", "-i", "a.rom"}, 2, std::string("--directory is for -x only\n") + kTryHelp},
      // What each mode does read.
      {{"-f", "crc", "-i", "a.rom"}, 0, ""},
      {{"-g", "-x", "a.rom", "--directory", "out"}, 0, ""},
      {{"--progress", "-s", "-o", "0", "-m", "-e", "a.rom"}, 0, ""},
      // The scripts' old words, which no mode reads, stay accepted.
      {{"-t", "nor", "-p", "c1", "-d", "raw", "-y", "3", "-v", "yes", "-b", "-I", "a.rom"}, 0, ""},
      // Operands: only --check takes several images.
      {{"--check", "a.rom", "b.rom"}, 0, "a.rom: 2 blocks, no problem found\nb.rom: 1 block, no problem found\n"},
      {{"-i", "a.rom", "b.rom"}, 2, std::string("refused: 'b.rom' is a second image; only --check takes several\n") + kTryHelp},
      {{"-m", "-e", "a.rom", "b.rom"}, 2,
       std::string("refused: 'b.rom' is a second image; only --check takes several\n") + kTryHelp},
      {{"-x", "a.rom", "--", "b.rom"}, 2,
       std::string("refused: 'b.rom' is a second image; only --check takes several\n") + kTryHelp},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.args) joined += w + " ";
    const bool dry = std::find(c.args.begin(), c.args.end(), "-m") != c.args.end() &&
                     std::find(c.args.begin(), c.args.end(), "-e") != c.args.end();
    const std::vector<std::string> before = files();
    const RunResult r = burnkit(c.args, dry);
    EXPECT_EQ(r.status, c.status) << joined << r.out << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << joined;
    }
    if (c.status == 2) {
      EXPECT_EQ(r.err, "") << joined;
      EXPECT_EQ(files(), before) << joined << "a refused command line wrote something";
    }
  }
  // getopt's own refusal: both of its lines on standard error, none on
  // standard output.
  const RunResult r = burnkit({"-i", "a.rom", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
  ASSERT_GE(r.err.size(), std::string(kTryHelp).size());
  EXPECT_EQ(r.err.substr(r.err.size() - std::string(kTryHelp).size()), kTryHelp);
}

// The summary says what happened, in its first words, with its singulars
// right; a run that installed nothing because of an error says no
// "installed"; a run that never read its image has no summary of blocks.
TEST_F(OperatorView, TheSummarySaysWhatTheRunDid) {
  ImageBlock file_block = image_block(0, ROM_BLK_TYPE_FILE, "config", pattern_bytes(100, 4));
  write_image("config.rom", {file_block});
  file_block.corrupt_payload = true;
  write_image("damaged.rom", {file_block, image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(1, 5))});
  ImageBlock bad = image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(1, 5));
  bad.bad_hcrc = true;
  write_image("half.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(1, 6)), bad});
  const std::string refused = kRefusedLine;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
  } const cases[] = {
      {"a dry run", {"-m", "-e", "a.rom"}, 0,
       "simulated (dry run): 2 blocks, 5000 bytes into fake-mtd* files in T s\n"},
      {"one block", {"-m", "-e", "b.rom"}, 0, "simulated (dry run): 1 block, 10 bytes into fake-mtd* files in T s\n"},
      {"one byte", {"-m", "-s", "-e", "half.rom"}, 1,
       "block 1 not installed: bad header checksum (-f force installs it)\nblock 1 skipped\n"
       "1 of 2 blocks failed and was skipped\n"
       "simulated (dry run): 1 block, 1 byte into fake-mtd* files in T s\n"
       "mtd0 kernel: new; mtd1 rootfs: untouched\n"},
      {"-z", {"-m", "-z", "-e", "a.rom"}, 0, "decoded, nothing written (-z): 2 blocks, 5000 bytes in T s\n"},
      {"an image that is not there", {"-m", "-e", "missing.rom"}, 1,
       "failed to open rom or block,No such file or directory,missing.rom\n"},
      {"a selection of a file block alone", {"-m", "-e", "config.rom", "-o", "0"}, 1,
       "nothing to install: -o 0 selects only block 0 (type file)\n" + refused},
      {"an image without a flash block", {"-m", "-e", "config.rom"}, 1,
       "nothing to install: the image holds no flash block (block 0 (type file))\n" + refused},
      {"a damaged file block under -f crc", {"-m", "-f", "crc", "-e", "damaged.rom"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"fake-mtd0-kernel", "fake-mtd1-rootfs"}) std::filesystem::remove(dir.file(f));
    const RunResult r = burnkit(c.args, true);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
  }
  // -f crc fails on a damaged block that -e would leave alone, as -i does,
  // before anything is written.
  RunResult r = burnkit({"-m", "-f", "crc", "-e", "damaged.rom"}, true);
  EXPECT_EQ(r.out.substr(r.out.find("block 0 (type file)")),
            "block 0 (type file) is damaged: data check failed; nothing of a damaged image is installed "
            "(-f force passes it over)\n" + refused + "mtd1 rootfs: untouched\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd1-rootfs")));
  EXPECT_EQ(burnkit({"-f", "crc", "-i", "damaged.rom"}).status, 1);

  // -z writes no simulation file, and leaves one that is there as it was.
  r = burnkit({"-m", "-z", "-e", "a.rom"}, true);
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd0-kernel")));
  ASSERT_TRUE(rom_write_file(dir.file("fake-mtd0-kernel"), pattern_bytes(7, 7)));
  r = burnkit({"-m", "-z", "-e", "a.rom"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd0-kernel")), pattern_bytes(7, 7));

  // --changed-only of what is there already: nothing to write.
  EXPECT_EQ(burnkit({"-m", "-e", "a.rom"}, true).status, 0);
  r = burnkit({"--changed-only", "-m", "-e", "a.rom"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "changed-only: kept 2 erase blocks, rewrote 0, erased 0\n"
            "nothing to write (all 2 erase blocks unchanged): 2 blocks, 5000 bytes compared in T s\n");
  r = burnkit({"--changed-only", "-m", "-o", "1", "-e", "a.rom"}, true);
  EXPECT_EQ(r.out,
            "changed-only: kept 1 erase block, rewrote 0, erased 0\n"
            "nothing to write (the 1 erase block unchanged): 1 block, 2000 bytes compared in T s\n");
}

}  // namespace

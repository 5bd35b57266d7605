// SPDX-License-Identifier: Apache-2.0
// The board check of -e: an image whose ROM header names another device
// than this board is refused before anything is written, naming both;
// --any-board installs it all the same; a device that does not say which
// board it is installs as before, and -V says the check was skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kGeometry[] = "mtd0=nand:2048:64:128KiB:1MiB";

class BoardCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ImageRom rom;
    rom.dev_name = "devboard";
    rom.dev_id = 7;
    ASSERT_TRUE(rom_write_file(dir.file("fw.rom"),
                               rom_build_image(rom, {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(3000))})));
    rom.dev_name = "";
    ASSERT_TRUE(rom_write_file(dir.file("anyone.rom"),
                               rom_build_image(rom, {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(3000))})));
    ASSERT_TRUE(rom_write_file(dir.file("block.bin"),
                               rom_build_block(image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(3000)))));
  }
  RunResult dry_run(std::vector<std::string> args, const RunOptions& options = RunOptions{}) {
    args.insert(args.begin(), {"-m", "--geometry", kGeometry});
    return run_masked(BURNKIT_BIN, args, dir.path(), options);
  }
  void board_file(const std::string& text) {
    ASSERT_TRUE(rom_write_file(dir.file("board"), std::vector<uint8_t>(text.begin(), text.end())));
  }
  bool installed() const { return std::filesystem::exists(dir.file("fake-mtd0-kernel")); }
  TempDir dir;
};

TEST_F(BoardCheck, AnImageForAnotherDeviceIsRefusedBeforeAnythingIsWritten) {
  const std::string done = simulated_line(1, 3000);
  const auto refused = [](const std::string& image, const std::string& board, const std::string& from) {
    return "refused: fw.rom is for the device " + image + ", this board is " + board + " (" + from +
           "): nothing installed (--any-board installs it all the same)\n";
  };
  struct Case {
    const char* what;
    const char* file;  // the board file's text, or nullptr for none
    std::vector<std::string> args;
    int status;
    std::string out;
  } const cases[] = {
      {"--board names this board", nullptr, {"--board", "devboard", "-e", "fw.rom"}, 0, done},
      {"and its dev id", nullptr, {"--board", "devboard 7", "-e", "fw.rom"}, 0, done},
      {"another dev id", nullptr, {"--board", "devboard 8", "-e", "fw.rom"}, 1,
       refused("'devboard' (dev id 7)", "'devboard' (dev id 8)", "--board")},
      {"another name", nullptr, {"--board", "otherboard", "-e", "fw.rom"}, 1,
       refused("'devboard'", "'otherboard'", "--board")},
      {"a name that differs in case", nullptr, {"--board", "DevBoard", "-e", "fw.rom"}, 1,
       refused("'devboard'", "'DevBoard'", "--board")},
      {"--any-board", nullptr, {"--board", "otherboard", "--any-board", "-e", "fw.rom"}, 0, done},
      {"the board file", "devboard\n", {"--board-file", "board", "-e", "fw.rom"}, 0, done},
      {"the board file with blanks and a dev id", "  devboard\t7 \n", {"--board-file", "board", "-e", "fw.rom"}, 0,
       done},
      {"the board file of another board", "otherboard 7\n", {"--board-file", "board", "-e", "fw.rom"}, 1,
       refused("'devboard' (dev id 7)", "'otherboard' (dev id 7)", "board")},
      {"--board wins over the file", "otherboard\n", {"--board-file", "board", "--board", "devboard", "-e", "fw.rom"}, 0,
       done},
      {"an empty board file", "\n", {"--board-file", "board", "-e", "fw.rom"}, 1,
       "board file board: no board name (one line: NAME, or NAME and a dev id)\n"},
      {"two lines", "devboard\nother\n", {"--board-file", "board", "-e", "fw.rom"}, 1,
       "board file board: more than one line (one line: NAME, or NAME and a dev id)\n"},
      {"a dev id that is no number", "devboard seven\n", {"--board-file", "board", "-e", "fw.rom"}, 1,
       "board file board: the dev id after the name is not a whole number (one line: NAME, or NAME and a dev id)\n"},
      {"a board file that is not there", nullptr, {"--board-file", "missing", "-e", "fw.rom"}, 1,
       "cannot read the board file missing,No such file or directory: nothing installed\n"},
      {"an image that names no device", nullptr, {"--board", "otherboard", "-e", "anyone.rom"}, 0, done},
      {"a block file", nullptr, {"--board", "otherboard", "-e", "block.bin"}, 0, done},
      {"a --board that is no board", nullptr, {"--board", "a b c", "-e", "fw.rom"}, 2,
       "bad --board 'a b c': the dev id after the name is not a whole number\n"
       "Try 'burnkit --help' for more information.\n"},
      {"--board outside -e", nullptr, {"--board", "devboard", "-i", "fw.rom"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.file("fake-mtd0-kernel"));
    std::filesystem::remove(dir.file("board"));
    if (c.file != nullptr) board_file(c.file);
    const RunResult r = c.status == 2 ? run_masked(BURNKIT_BIN, c.args, dir.path()) : dry_run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(installed(), c.status == 0) << r.out;
  }
}

// A stream's ROM header comes with the stream: it is compared as it comes,
// before the first block is erased.
TEST_F(BoardCheck, AStreamForAnotherDeviceWritesNothing) {
  RunOptions from_file;
  const std::string fw = dir.file("fw.rom");
  from_file.stdin_path = fw.c_str();
  const RunResult r = dry_run({"--board", "otherboard", "-e", "-"}, from_file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "refused: - is for the device 'devboard', this board is 'otherboard' (--board): nothing installed "
            "(--any-board installs it all the same)\n");
  EXPECT_FALSE(installed());
}

// -V says what the check compared, or why it was skipped.
TEST_F(BoardCheck, VerboseSaysWhatWasCheckedOrWhyNot) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } const cases[] = {
      {{"--board", "devboard", "-e", "fw.rom"}, "board check: the image is for this board, 'devboard'\n"},
      {{"--board", "devboard", "--any-board", "-e", "fw.rom"}, "board check skipped: --any-board\n"},
      {{"--board", "devboard", "-e", "anyone.rom"}, "board check skipped: the image's ROM header names no device\n"},
      {{"--board", "devboard", "-e", "block.bin"}, "board check skipped: a block file has no ROM header\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-V");
    const RunResult r = dry_run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << r.out;
  }
  // Without a board file the check is skipped, and -V says so (on a host
  // that has a board file of its own this cannot be seen).
  if (std::filesystem::exists("/etc/burnkit/board")) GTEST_SKIP() << "this machine has /etc/burnkit/board";
  const RunResult r = dry_run({"-V", "-e", "fw.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("board check skipped: no board file /etc/burnkit/board and no --board\n"), std::string::npos)
      << r.out;
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// The one block walk that show info, extraction, the installation, its
// pre-flight and --check share: what a visitor is shown, in which order,
// and how each kind of end is told apart.
#include "rom/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "format/format.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

// Records every call as "o<index>" (opening), "h<index>" (header read) and
// "b<index>:<hcrc>:<verify>" (block), and stops the walk at stop_at.
class Recorder final : public RomWalkVisitor {
 public:
  // The call is logged before the result is chosen, so a walk stopped here still ends its log with
  // this entry: with stop_opening_at 1 the log ends in "o1 " and has no "h1".
  int opening(const RomWalk& walk) override {
    log += "o" + std::to_string(walk.index) + " ";
    return walk.index == stop_opening_at ? BK_FAILED : BK_OK;
  }
  void header_read(const RomWalk& walk) override { log += "h" + std::to_string(walk.index) + " "; }
  int block(RomWalk* walk, const RomBlockCheck& check) override {
    // A verify value that is neither ROM_VERIFY_NONE nor ROM_VERIFY_GOOD is logged as "bad".
    const char* verify = check.verify == ROM_VERIFY_NONE ? "none" : check.verify == ROM_VERIFY_GOOD ? "good" : "bad";
    log += "b" + std::to_string(walk->index) + ":" + (check.bad_hcrc ? "bad" : "good") + ":" + verify + " ";
    // The header as read keeps its stored checksum; the checked copy does not.
    raw_hcrc_kept = raw_hcrc_kept && format_get_be32(walk->raw.bytes + ROM_OFF_HCRC) == walk->header.hcrc;
    return walk->index == stop_block_at ? BK_FAILED : BK_OK;
  }

  std::string log;
  // The walk counts blocks from 0, so the default -1 here and in stop_block_at matches no block
  // and the visitor never asks for a stop.
  int32_t stop_opening_at = -1;
  int32_t stop_block_at = -1;
  // Starts true and is and-ed with the comparison in each block() call, so one mismatch keeps it
  // false for the rest of the walk.
  bool raw_hcrc_kept = true;
};

// Gives the end as text, so that a failed comparison prints a readable name. The "?" after the
// switch equals no expected end in kCases, so a value without a case of its own fails the test.
const char* end_name(RomWalkEnd end) {
  switch (end) {
    case RomWalkEnd::kEnd: return "end";
    case RomWalkEnd::kBadHsize: return "bad-hsize";
    case RomWalkEnd::kUnread: return "unread";
    case RomWalkEnd::kStopped: return "stopped";
    case RomWalkEnd::kBadTotal: return "bad-total";
  }
  return "?";
}

// One walk over the three-block image: the fault built into it, what the visitor asks for, and
// what the walk must then log, return and print.
struct Case {
  const char* what;
  int fault_block;    // the block that gets the fault, -1: none
  int fault;          // 0 none, 1 hsize 145, 2 total 0, 3 bad hcrc, 4 corrupt payload
  int32_t check_flags;
  int32_t stop_opening_at;
  int32_t stop_block_at;
  const char* log;
  const char* end;
  int32_t index;  // where the walk stands at its end
  const char* lines;  // the start of the one line the walk itself printed, "" for none
};

// Where a walk ends early, index stays on the block that ended it: a stop in block 1 leaves 1,
// while a full walk leaves 3, one past the last block. The fault sits in the middle block where
// later blocks must still be shown.
const Case kCases[] = {
    {"three good blocks", -1, 0, 0, -1, -1, "o0 h0 b0:good:none o1 h1 b1:good:none o2 h2 b2:good:none ", "end", 3, ""},
    {"data checks asked for", -1, 0, ROM_FLAG_CRC, -1, -1,
     "o0 h0 b0:good:good o1 h1 b1:good:good o2 h2 b2:good:good ", "end", 3, ""},
    {"a corrupt payload is shown, not fatal", 1, 4, ROM_FLAG_CRC, -1, -1,
     "o0 h0 b0:good:good o1 h1 b1:good:bad o2 h2 b2:good:good ", "end", 3,
     "invalid verify,0x"},
    {"a bad header checksum is shown, not fatal", 1, 3, 0, -1, -1,
     "o0 h0 b0:good:none o1 h1 b1:bad:none o2 h2 b2:good:none ", "end", 3, ""},
    {"a header size above 144 ends the walk after its size", 1, 1, 0, -1, -1, "o0 h0 b0:good:none o1 h1 ",
     "bad-hsize", 1, ""},
    {"a total of 0 ends the walk after its block", 0, 2, 0, -1, -1, "o0 h0 b0:good:none ", "bad-total", 0,
     "invalid blk total,0 at offset 128\n"},
    {"the opening stops the walk before the header is read", -1, 0, 0, 1, -1, "o0 h0 b0:good:none o1 ", "stopped", 1,
     ""},
    {"the block stops the walk before it advances", -1, 0, 0, -1, 1, "o0 h0 b0:good:none o1 h1 b1:good:none ",
     "stopped", 1, ""},
};

TEST(RomWalkEach, VisitsEveryBlockInOrderAndTellsEachEndApart) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because the fault below changes one of the blocks.
    std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NAND_RAW, "one", std::vector<uint8_t>(100, 0x11)),
                                      image_block(2, ROM_BLK_TYPE_NAND_RAW, "two", std::vector<uint8_t>(60, 0x22)),
                                      image_block(3, ROM_BLK_TYPE_NOR_RAW, "three", std::vector<uint8_t>(7, 0x33))};
    if (c.fault_block >= 0) {
      ImageBlock& b = blocks[size_t(c.fault_block)];
      // One above the largest accepted header size, 144.
      if (c.fault == 1) b.hsize = 145;
      if (c.fault == 2) b.total = 0;
      if (c.fault == 3) b.bad_hcrc = true;
      if (c.fault == 4) b.corrupt_payload = true;
    }
    TempDir dir;
    const std::string path = dir.file("img.rom");
    ASSERT_TRUE(rom_write_file(path, rom_build_image(ImageRom{}, blocks)));

    // F_DUPFD with 0 returns the lowest free descriptor number, and closing it at once frees that
    // number again. The same probe after the walk must give the same number: if 3 was free before
    // and the image were still open on 3, the second probe would give 4.
    const int fd_before = ::fcntl(0, F_DUPFD, 0);
    ::close(fd_before);
    Recorder recorder;
    recorder.check_flags = c.check_flags;
    recorder.stop_opening_at = c.stop_opening_at;
    recorder.stop_block_at = c.stop_block_at;
    RomWalkEnd end = RomWalkEnd::kEnd;
    // An ASSERT that fails inside the lambda leaves the lambda, not the test. No case expects -1,
    // so the index check further down fails too if the walk was never reached.
    int32_t index = -1;
    // The file, the reader and the walk live inside the lambda and are destroyed when it returns,
    // before the descriptor probe at the end of the loop.
    const std::string lines = capture_stdout([&] {
      RomFile file;
      ASSERT_EQ(rom_open_file(path.c_str(), &file), BK_OK);
      // The cast does what std::move would do: it lets the reader take the descriptor over from
      // file.
      FileReader image(static_cast<UniqueFd&&>(file.opened));
      RomWalk walk;
      RomHeader rom{};
      ASSERT_EQ(rom_walk_open(&walk, path.c_str(), &rom, image), BK_OK);
      EXPECT_EQ(walk.position, 128);
      end = rom_walk_each(&walk, recorder);
      index = walk.index;
    });
    EXPECT_EQ(recorder.log, c.log);
    EXPECT_STREQ(end_name(end), c.end);
    EXPECT_EQ(index, c.index);
    // Compares the start of the output, as long as c.lines, so values later in the line may vary.
    // With an empty c.lines this holds for any output; the newline count below is what then
    // catches a line that should not be there.
    EXPECT_EQ(lines.substr(0, std::strlen(c.lines)), c.lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), *c.lines != '\0' ? 1 : 0) << lines;
    EXPECT_TRUE(recorder.raw_hcrc_kept);
    // Nothing of the image is left open.
    const int fd_after = ::fcntl(0, F_DUPFD, 0);
    ::close(fd_after);
    EXPECT_EQ(fd_after, fd_before);
  }
}

// Without an image header in front, the walk starts at 0 and not at 128. The recorder's
// check_flags are not set here, and the log expects the data check to be "none".
TEST(RomWalkEach, ABlockFileIsOneBlockAtPositionZero) {
  TempDir dir;
  const std::string path = dir.file("one.blk");
  ASSERT_TRUE(rom_write_file(path, rom_build_block(image_block(4, ROM_BLK_TYPE_NAND_RAW, "k", {1, 2, 3}))));
  Recorder recorder;
  RomFile file;
  ASSERT_EQ(rom_open_file(path.c_str(), &file), BK_OK);
  FileReader image(static_cast<UniqueFd&&>(file.opened));
  RomWalk walk;
  RomHeader rom{};
  ASSERT_EQ(rom_walk_open(&walk, path.c_str(), &rom, image), BK_OK);
  EXPECT_EQ(walk.kind, ROM_KIND_BLOCK);
  EXPECT_EQ(walk.position, 0);
  EXPECT_EQ(rom_walk_each(&walk, recorder), RomWalkEnd::kEnd);
  EXPECT_EQ(recorder.log, "o0 h0 b0:good:none ");
}

}  // namespace

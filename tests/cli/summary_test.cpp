// SPDX-License-Identifier: Apache-2.0
// The summary of an installation, from its outcome record: the words of its
// first line for each kind of run (on a device too, which the end-to-end
// tests cannot reach), its singulars, and what is left out after a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/summary.h"

namespace {

std::string summary(const InstallOutcome& outcome, const CliSummaryRun& run) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  cli_print_summary(f, outcome, run);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

BlockOutcome block(int index, BlockOutcomeStatus status, int64_t bytes, const char* reason = "") {
  BlockOutcome b;
  b.index = index;
  b.name = "b" + std::to_string(index);
  b.status = status;
  b.bytes = bytes;
  b.reason = reason;
  b.partition = status == BLOCK_INSTALLED ? "/dev/mtd" + std::to_string(index) : "";
  return b;
}

InstallOutcome ended(std::initializer_list<BlockOutcome> blocks) {
  InstallOutcome o;
  o.blocks = blocks;
  o.walk_ended = true;
  o.seconds = 2.44;
  return o;
}

TEST(Summary, TheFirstLineSaysWhatHappenedToThePartitions) {
  const InstallOutcome two = ended({block(0, BLOCK_INSTALLED, 4000), block(1, BLOCK_INSTALLED, 800000)});
  const InstallOutcome one = ended({block(0, BLOCK_INSTALLED, 1)});
  InstallOutcome unchanged = two;
  unchanged.changed = {37, 0, 0};
  InstallOutcome one_unchanged = one;
  one_unchanged.changed = {1, 0, 0};
  InstallOutcome rewrote = two;
  rewrote.changed = {30, 7, 0};
  struct Case {
    const InstallOutcome& outcome;
    CliSummaryRun run;
    const char* text;
  } const cases[] = {
      {two, {}, "installed 2 blocks, 804000 bytes in 2.4 s\n"},
      {one, {}, "installed 1 block, 1 byte in 2.4 s\n"},
      {two, {true, false, false}, "simulated (dry run): 2 blocks, 804000 bytes into fake-mtd* files in 2.4 s\n"},
      {two, {false, true, false},
       "decoded, nothing written (-z): 2 blocks, 804000 bytes in 2.4 s; their partitions were erased\n"},
      {two, {true, true, false}, "decoded, nothing written (-z): 2 blocks, 804000 bytes in 2.4 s\n"},
      {unchanged, {false, true, true}, "nothing to write (all 37 erase blocks unchanged): 2 blocks, 804000 bytes compared in 2.4 s\n"},
      {unchanged, {false, false, true}, "nothing to write (all 37 erase blocks unchanged): 2 blocks, 804000 bytes compared in 2.4 s\n"},
      {one_unchanged, {false, false, true}, "nothing to write (the 1 erase block unchanged): 1 block, 1 byte compared in 2.4 s\n"},
      {rewrote, {false, false, true}, "installed 2 blocks, 804000 bytes in 2.4 s\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.outcome, c.run), c.text);
}

TEST(Summary, AFailureNeverEndsInAnInstalledLineForNothing) {
  // The second block failed while it was written: the first is in.
  InstallOutcome partly = ended({block(0, BLOCK_INSTALLED, 10), block(1, BLOCK_FAILED, 0, "erase failed")});
  partly.blocks[1].partition = "/dev/mtd1";
  partly.walk_ended = false;
  partly.stopped_at = 1;
  EXPECT_EQ(summary(partly, {}),
            "installed 1 block, 10 bytes in 2.4 s\n"
            "failed: block 1 (b1) on /dev/mtd1: erase failed\n"
            "not installed: block 1 and every block after it\n");
  // The first block failed: no "installed" line at all.
  InstallOutcome none = ended({block(0, BLOCK_FAILED, 0, "decoding or writing failed")});
  none.walk_ended = false;
  none.stopped_at = 0;
  EXPECT_EQ(summary(none, {}),
            "failed: block 0 (b0): decoding or writing failed\nnot installed: block 0 and every block after it\n");
  // -s past every block, each refused by the pre-flight, which named them.
  InstallOutcome skipped = ended({block(0, BLOCK_FAILED, 0, "bad header checksum")});
  skipped.blocks[0].named = true;
  EXPECT_EQ(summary(skipped, {}), "nothing installed: every block to install failed\n");
  // The pre-flight refused the image: its lines named the blocks.
  InstallOutcome refused;
  refused.refused = true;
  refused.preflight_blocks = 2;
  refused.stopped_at = 0;
  refused.blocks = {block(1, BLOCK_FAILED, 0, "too large for its partition")};
  refused.blocks[0].named = true;
  EXPECT_EQ(summary(refused, {}), "nothing installed: the image was refused before any partition was erased\n");
  // Never walked (not there, not an image): the line that said so is all.
  InstallOutcome never;
  never.refused = true;
  never.stopped_at = 0;
  EXPECT_EQ(summary(never, {}), "");
  InstallOutcome not_opened;
  not_opened.stopped_at = 0;
  EXPECT_EQ(summary(not_opened, {}), "");
}

}  // namespace

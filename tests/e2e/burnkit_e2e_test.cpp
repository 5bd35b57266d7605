// SPDX-License-Identifier: Apache-2.0
// burnkit as a user runs it: exit statuses and what it prints for the
// show-info, extract and execute modes. (Never -k, -q or -r on the host.)
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/image_builder.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"

namespace {

// Runs the built burnkit binary on small generated inputs and compares the exit status, both
// output streams and the files left behind. A test writes its inputs into the fixture's temporary
// directory and then hands the program bare file names, which resolve there because the same
// directory is passed to run_binary. Files stay in place between the runs of one test, while
// another test gets a new fixture and so a new directory. Install runs name partitions 97 and 98,
// which the host must not have, because the expected end of those runs is a device that cannot be
// opened.
class BurnkitE2E : public ::testing::Test {
 protected:
  RunResult burnkit(const std::vector<std::string>& args) { return run_binary(BURNKIT_BIN, args, dir.path()); }
  void write_image(const std::string& name, const std::vector<ImageBlock>& blocks) {
    // A fatal assertion returns from this helper only, not from the test that called it, and it
    // compiles only because the helper returns void.
    ASSERT_TRUE(rom_write_file(dir.file(name), rom_build_image(ImageRom{}, blocks)));
  }
  TempDir dir;
};

TEST_F(BurnkitE2E, ShowInfoSucceedsAndAFailedOneExitsWithOne) {
  write_image("good.rom", {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(1000))});
  RunResult r = burnkit({"-V", "-i", "good.rom", "-f", "crc"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test: the lines
  // after the magic are left open.
  EXPECT_EQ(r.out.rfind("show info:good.rom\n============ROM<good.rom>=============\nrom magic       :0xad24ec0b\n", 0), 0u)
      << r.out;
  // The word before "verify" tells the outcome of the data check; it reads "good" here because -f
  // crc asked for the check and the payload matches.
  EXPECT_NE(r.out.find("blk good verify :"), std::string::npos);

  r = burnkit({"-I", "missing.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "failed to open rom or block,No such file or directory,missing.rom\n");
}

// Each exit status as a script sees it: 0 done, 1 the mode failed, 2 the
// command line was refused (one line of what was wrong, a pointer to
// --help, and nothing run).
TEST_F(BurnkitE2E, ExitStatusesTellDoneFailedAndRefusedApart) {
  write_image("good.rom", {image_block(97, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100))});
  ImageBlock damaged = image_block(98, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(100));
  damaged.corrupt_payload = true;
  write_image("damaged.rom", {damaged});
  write_image("two.rom", {image_block(97, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100)),
                          image_block(98, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(100))});
  const std::string try_help = "Try 'burnkit --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;      // whole, or "" when only the status matters
    std::string err_has;  // getopt_long's diagnostic
  };
  const Case cases[] = {
      {{"--version"}, 0, "", ""},
      {{"-e", "good.rom", "--help"}, 0, "", ""},  // the help, and nothing installed
      {{"-I", "good.rom"}, 0, "", ""},
      {{"-i", "good.rom", "-f", "crc"}, 0, "", ""},
      {{"-I", "missing.rom"}, 1, "failed to open rom or block,No such file or directory,missing.rom\n", ""},
      // -s goes on past every failed block, and the run fails; the
      // pre-flight names them before anything is written.
      {{"-s", "-e", "two.rom"}, 1,
       "block 0 not installed: cannot open /dev/mtd97,No such file or directory\n"
       "block 1 not installed: cannot open /dev/mtd98,No such file or directory\n"
       "block 0 skipped\nblock 1 skipped\n"
       "2 of 2 blocks failed and were skipped\n"
       "installed 0 blocks, 0 bytes in T s\n"
       "failed: block 0 (kernel): partition cannot be opened\n"
       "failed: block 1 (rootfs): partition cannot be opened\n"
       "mtd97 kernel: untouched; mtd98 rootfs: untouched\n", ""},
      // Asked to check, a listing of a damaged image fails.
      {{"-i", "damaged.rom", "-f", "crc"}, 1, "", ""},
      {{"-x", "damaged.rom", "-f", "checksum", "--directory", "."}, 1, "", ""},
      {{"-i", "damaged.rom"}, 0, "", ""},  // nothing was asked to be checked
      {{}, 2, "no rom block file setting!\n" + try_help, ""},
      {{"-V", "-s"}, 2, "no rom block file setting!\n" + try_help, ""},
      {{"-i", "good.rom", "--pubky", "k"}, 2, try_help, "pubky"},
      {{"-i"}, 2, try_help, "requires an argument"},
      {{"-o", "x", "-e", "good.rom"}, 2, "-o: 'x' is not a block id (a whole number)\n" + try_help, ""},
      {{"-e", "good.rom", "-a", "pad=1"}, 2, "unknown align options,'pad=1'\n" + try_help, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.args) joined += w + " ";
    const RunResult r = burnkit(c.args);
    EXPECT_EQ(r.status, c.status) << joined << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(summary_time_masked(r.out), c.out) << joined;
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "") << joined;
    } else {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << joined << r.err;
    }
  }
  // A damaged listing says how many blocks failed, last.
  const RunResult r = burnkit({"-i", "damaged.rom", "-f", "crc"});
  EXPECT_NE(r.out.find("\nblk bad  verify :0x"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 34), "1 of 1 blocks failed their checks\n") << r.out;
}

// A file that is not an image is called one, in every mode, and no failure
// line shows the "Success" of an error number that nothing set.
TEST_F(BurnkitE2E, AFileThatIsNotAnImageIsCalledOne) {
  // Three kinds of foreign file: one longer than a header, one with no bytes at all and one
  // shorter than a header. All of them must lead to the same message.
  ASSERT_TRUE(rom_write_file(dir.file("zImage"), pattern_bytes(4096, 3)));
  ASSERT_TRUE(rom_write_file(dir.file("empty"), {}));
  ASSERT_TRUE(rom_write_file(dir.file("text"), std::vector<uint8_t>(10, 'a')));
  std::vector<uint8_t> cut = rom_build_image(ImageRom{}, {});
  // An image without blocks is cut inside its 128-byte ROM header. The magic at the front
  // survives, so the complaint is about the size, 100<128, and not about a foreign file.
  cut.resize(100);
  ASSERT_TRUE(rom_write_file(dir.file("cut.rom"), cut));
  const std::string foreign = "not a burnkit image (no ROM or block magic)\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {{"-i", "zImage"}, foreign},
      {{"-I", "empty"}, foreign},
      {{"-x", "text"}, foreign},
      {{"-m", "-e", "zImage"},
       foreign + "installed 0 blocks, 0 bytes in T s\nnot installed: block 0 and every block after it\n"},
      {{"--check", "zImage"}, foreign},
      {{"-i", "cut.rom"}, "rom or block file too small,100<128\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = burnkit(c.args);
    // The second word serves as the label, so a row needs at least two words. The status is not
    // part of the rows because 1 is expected throughout.
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(summary_time_masked(r.out), c.out) << c.args[1];
  }
}

TEST_F(BurnkitE2E, ExtractWritesFilesIntoTheCurrentDirectory) {
  // The two payloads use different pattern seeds, so content written under the wrong name would
  // not compare equal.
  write_image("two.rom", {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(70000, 1)),
                          image_block(4, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(10, 2))});
  RunResult r = burnkit({"-V", "-x", "two.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("extract rom:two.rom\n", 0), 0u);
  // The file name is built from the block's position in the image, its id, its type and its name:
  // position 0 and id 3 give 0-3-nand-raw-kernel.
  EXPECT_EQ(read_file_bytes(dir.file("0-3-nand-raw-kernel")), pattern_bytes(70000, 1));
  // The image pads this payload from 10 to 16 bytes; the extracted file must hold the 10 bytes
  // alone.
  EXPECT_EQ(read_file_bytes(dir.file("1-4-nand-raw-rootfs")), pattern_bytes(10, 2));

  // An empty payload is an empty file, and the walk goes on to the next.
  write_image("empty.rom", {image_block(1, ROM_BLK_TYPE_NAND_RAW, "nothing", {}),
                            image_block(2, ROM_BLK_TYPE_NAND_RAW, "after", pattern_bytes(10, 3))});
  r = burnkit({"-x", "empty.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Copying zero bytes must not be taken for a copy that failed.
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  // Existence is asserted first, since finding no bytes would not by itself show that the file was
  // created.
  ASSERT_TRUE(std::filesystem::exists(dir.file("0-1-nand-raw-nothing")));
  EXPECT_TRUE(read_file_bytes(dir.file("0-1-nand-raw-nothing")).empty());
  EXPECT_EQ(read_file_bytes(dir.file("1-2-nand-raw-after")), pattern_bytes(10, 3));
}

TEST_F(BurnkitE2E, ExecuteOnAMissingPartitionFails) {
  write_image("one.rom", {image_block(97, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100))});
  const std::string refused =
      "block 0 not installed: cannot open /dev/mtd97,No such file or directory\n"
      "installed 0 blocks, 0 bytes in T s\n"
      "failed: block 0 (kernel): partition cannot be opened\n"
      "not installed: block 0 and every block after it\n"
      "mtd97 kernel: untouched\n";
  RunResult r = burnkit({"-e", "one.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary_time_masked(r.out), refused);
  r = burnkit({"--readback", "-e", "one.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary_time_masked(r.out), refused);
  r = burnkit({"-m", "-e", "one.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd97-kernel")));
}

TEST_F(BurnkitE2E, ExecuteRefusesABlockThatCannotBeVouchedForUnlessForced) {
  ImageBlock damaged = image_block(97, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100));
  damaged.bad_hcrc = true;
  ImageBlock corrupted = image_block(97, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100));
  corrupted.corrupt_payload = true;
  write_image("damaged.rom", {damaged});
  write_image("corrupted.rom", {corrupted});
  const std::string none = "installed 0 blocks, 0 bytes in T s\n";
  // Nothing was written: what the device holds ends every failed run.
  const std::string held = "mtd97 kernel: untouched\n";
  const std::string stopped = "not installed: block 0 and every block after it\n" + held;
  const std::string hcrc = "block 0 not installed: bad header checksum (-f force installs it)\n";
  const std::string hcrc_failed = "failed: block 0 (kernel): bad header checksum\n";
  const std::string verify = "block 0 not installed: data check failed (-f force installs it)\n";
  const std::string opened = "block 0 not installed: cannot open /dev/mtd97,No such file or directory\n" + none +
                             "failed: block 0 (kernel): partition cannot be opened\n" + stopped;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_tail;
    bool refused;  // a refused block never reaches its partition
  };
  const Case cases[] = {
      {{"-e", "damaged.rom"}, 1, hcrc + none + hcrc_failed + stopped, true},
      {{"-s", "-e", "damaged.rom"}, 1,
       hcrc + "block 0 skipped\n1 of 1 blocks failed and were skipped\n" + none + hcrc_failed + held, true},
      {{"-f", "force", "-e", "damaged.rom"}, 1, opened, false},
      {{"-f", "crc", "-e", "corrupted.rom"}, 1,
       verify + none + "failed: block 0 (kernel): data check failed\n" + stopped, true},
      {{"-f", "force,crc", "-e", "corrupted.rom"}, 1, opened, false},
      {{"-e", "corrupted.rom"}, 1, opened, false},  // no check asked for
  };
  for (const Case& c : cases) {
    RunResult r = burnkit(c.args);
    r.out = summary_time_masked(r.out);
    EXPECT_EQ(r.status, c.status) << c.args.back() << r.out;
    ASSERT_GE(r.out.size(), c.out_tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail) << r.out;
    if (c.refused) {
      EXPECT_EQ(r.out.find("failed to open mtd"), std::string::npos) << r.out;
    }
  }
}

TEST_F(BurnkitE2E, ExtractExitsWithOneWhenAFileIsMissingOrShort) {
  write_image("three.rom", {image_block(1, ROM_BLK_TYPE_NAND_RAW, "a", {1}), image_block(2, ROM_BLK_TYPE_NAND_RAW, "b", {2}),
                            image_block(3, ROM_BLK_TYPE_NAND_RAW, "c", {3})});
  // A directory under the second block's file name makes creating that file fail, while the blocks
  // on either side can still be written.
  std::filesystem::create_directory(dir.file("1-2-nand-raw-b"));
  RunResult r = burnkit({"-x", "three.rom"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("failed to create file,Is a directory,.//1-2-nand-raw-b\n"), std::string::npos) << r.out;
  // The third file shows that the walk went on after the failure, although the run as a whole
  // exits with 1.
  EXPECT_EQ(read_file_bytes(dir.file("2-3-nand-raw-c")), std::vector<uint8_t>{3});

  std::vector<uint8_t> cut =
      rom_build_image(ImageRom{}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(5000, 7))});
  // The 5000 payload bytes are padded to 5008 in the image. Cutting 1000 from the end removes the
  // 8 padding bytes and the last 992 payload bytes.
  cut.resize(cut.size() - 1000);
  ASSERT_TRUE(rom_write_file(dir.file("cut.rom"), cut));
  r = burnkit({"-x", "cut.rom"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The part that could be read stays on disk: 5000 + 8 - 1000 = 4008 bytes. The exit status and
  // the message below tell it from a complete file.
  EXPECT_EQ(read_file_bytes(dir.file("0-3-nand-raw-kernel")).size(), 5000u + 8u - 1000u);
  EXPECT_NE(r.out.find("failed to copy file,No data available,.//0-3-nand-raw-kernel\n"), std::string::npos) << r.out;
}

}  // namespace

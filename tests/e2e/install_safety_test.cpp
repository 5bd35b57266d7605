// SPDX-License-Identifier: Apache-2.0
// What keeps an installation from leaving a device half old and half new,
// run as a user runs burnkit on a workstation: dry runs against described
// partitions (-m --geometry), hostile inputs, a closed output, a second run
// in the same folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/unique_fd.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/running_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/minisign_fixture.h"

namespace {

// Two NAND partitions of 4 erase blocks of 16 KiB, one RAM partition.
const std::vector<std::string> kChips = {"--geometry", "mtd0=nand:512:16:16KiB:64KiB", "--geometry",
                                         "mtd1=nand:512:16:16KiB:64KiB", "--geometry", "mtd2=ram:1:0:64KiB:128KiB"};

class InstallSafety : public ::testing::Test {
 protected:
  // Standard output with the time of an installation's summary masked.
  RunResult burnkit(std::vector<std::string> args, const RunOptions& options = RunOptions{}) {
    return run_masked(BURNKIT_BIN, args, dir.path(), options);
  }
  RunResult dry_run(std::vector<std::string> args, const RunOptions& options = RunOptions{}) {
    std::vector<std::string> all = {"-m"};
    all.insert(all.end(), kChips.begin(), kChips.end());
    all.insert(all.end(), args.begin(), args.end());
    return burnkit(all, options);
  }
  void write_image(const std::string& name, const std::vector<ImageBlock>& blocks) {
    ASSERT_TRUE(rom_write_file(dir.file(name), rom_build_image(ImageRom{}, blocks)));
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
  std::vector<uint8_t> three_blocks_payload(int i) { return pattern_bytes(20000 + size_t(i) * 1000, uint32_t(i) + 1); }
  std::vector<ImageBlock> three_blocks() {
    return {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", three_blocks_payload(0)),
            image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", three_blocks_payload(1)),
            image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", three_blocks_payload(2))};
  }
  TempDir dir;
};

// Every refusal of the pre-flight ends the run before the first
// simulation file exists, one line per failing block, status 1; the summary
// says that nothing was installed, and why the block failed.
TEST_F(InstallSafety, NothingIsWrittenUnlessTheWholeImageCanGoIn) {
  struct Case {
    const char* what;
    int at;  // the block at fault
    void (*change)(ImageBlock* block);
    std::vector<std::string> options;
    std::string out;
    const char* reason;
  };
  const char* const names[] = {"kernel", "rootfs", "boot"};
  const Case cases[] = {
      {"an oversized first block", 0, [](ImageBlock* b) { b->payload = pattern_bytes(65537, 9); }, {},
       "block 0 not installed: 65537 bytes need 5 erase blocks, /dev/mtd0 has 4 good ones (0 bad)\n", "too large for its partition"},
      {"an oversized block under -z", 1, [](ImageBlock* b) { b->payload = pattern_bytes(70000, 9); }, {"-z"},
       "block 1 not installed: 70000 bytes need 5 erase blocks, /dev/mtd1 has 4 good ones (0 bad)\n", "too large for its partition"},
      {"a damaged last block", 2, [](ImageBlock* b) { b->bad_hcrc = true; }, {},
       "block 2 not installed: bad header checksum (-f force installs it)\n", "bad header checksum"},
      {"a corrupt last block under -f crc", 2, [](ImageBlock* b) { b->corrupt_payload = true; }, {"-f", "crc"},
       "block 2 not installed: data check failed (-f force installs it)\n", "data check failed"},
      {"a partition that is not there", 1, [](ImageBlock* b) { b->id = 7; }, {},
       "block 1 not installed: cannot open /dev/mtd7,No such file or directory\n", "partition cannot be opened"},
      {"a nand block on ram", 2, [](ImageBlock* b) { b->type = ROM_BLK_TYPE_NAND_RAW; }, {},
       "block 2 not installed: a nand-raw block does not go on /dev/mtd2, a ram partition\n", "partition cannot take it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ImageBlock> blocks = three_blocks();
    c.change(&blocks[size_t(c.at)]);
    write_image("fw.rom", blocks);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-e", "fw.rom"});
    const RunResult r = dry_run(args);
    EXPECT_EQ(r.status, 1);
    std::string out = r.out;
    // The data check prints its own line first.
    if (out.rfind("invalid verify,", 0) == 0) out = out.substr(out.find('\n') + 1);
    // Then what the device holds: every partition as it was.
    const std::string held = "mtd0 kernel: untouched; mtd" + std::to_string(blocks[1].id) +
                             " rootfs: untouched; mtd2 boot: untouched\n";
    EXPECT_EQ(out, c.out + summary_line(0, 0) + "failed: block " + std::to_string(c.at) + " (" + names[c.at] +
                       "): " + c.reason + "\nnot installed: block 0 and every block after it\n" + held);
    for (const char* name : {"fake-mtd0-kernel", "fake-mtd1-rootfs", "fake-mtd2-boot"}) EXPECT_FALSE(exists(name));
  }
}

// -o lists: a list that cannot be read is a refused command line (status
// 2); ids that no block carries are found before anything is written
// (status 1).
TEST_F(InstallSafety, SelectionsThatCannotBeHonouredAreRefused) {
  write_image("fw.rom", three_blocks());
  const std::string try_help = "Try 'burnkit --help' for more information.\n";
  const std::string nothing = summary_line(0, 0) + "not installed: block 0 and every block after it\n";
  struct Case {
    const char* list;
    int status;
    std::string out;
  } const cases[] = {
      {"", 2, "-o: an empty list selects nothing\n" + try_help},
      {"2junk", 2, "-o: '2junk' is not a block id (a whole number)\n" + try_help},
      {"3,5", 1,
       "-o 3: no block of the image carries this id\n-o 5: no block of the image carries this id\n" + nothing},
      {"1,5", 1, "-o 5: no block of the image carries this id\n" + nothing + "mtd1 rootfs: untouched\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = dry_run({"-o", c.list, "-e", "fw.rom"});
    EXPECT_EQ(r.status, c.status) << c.list;
    EXPECT_EQ(r.out, c.out) << c.list;
    EXPECT_FALSE(exists("fake-mtd1-rootfs")) << c.list;
  }
  std::string many;
  for (int i = 0; i < 33; ++i) many += "1,";
  RunResult r = dry_run({"-o", many, "-e", "fw.rom"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "-o: more than 32 ids\n" + try_help);
  r = dry_run({"-o", "1", "-e", "fw.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(exists("fake-mtd1-rootfs"));
  EXPECT_FALSE(exists("fake-mtd0-kernel"));
}

// -s leaves the failing block out, installs the rest, and fails.
TEST_F(InstallSafety, SkipBadInstallsTheRestAndStillFails) {
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[1].bad_hcrc = true;
  write_image("fw.rom", blocks);
  const RunResult r = dry_run({"-s", "-e", "fw.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "block 1 not installed: bad header checksum (-f force installs it)\n"
            "block 1 skipped\n"
            "1 of 3 blocks failed and were skipped\n"
            "installed 2 blocks, 42000 bytes in T s\n"
            "failed: block 1 (rootfs): bad header checksum\n"
            "mtd0 kernel: new; mtd1 rootfs: untouched; mtd2 boot: new\n");
  EXPECT_TRUE(exists("fake-mtd0-kernel"));
  EXPECT_FALSE(exists("fake-mtd1-rootfs"));
  EXPECT_TRUE(exists("fake-mtd2-boot"));
}

// A dry run never acts on the machine it runs on.
TEST_F(InstallSafety, DryRunRefusesWhatActsOnTheMachine) {
  write_image("fw.rom", three_blocks());
  for (const char* option : {"-k", "-q", "-r", "-h"}) {
    const RunResult r = dry_run({option, "-e", "fw.rom"}, RunOptions{{}, -1, false, 20});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out,
              "--geometry is a dry run: it takes no -k, -q, -r or -h, which act on the machine\n"
              "Try 'burnkit --help' for more information.\n")
        << option;
    EXPECT_FALSE(exists("fake-mtd0-kernel")) << option;
  }
}

// Another run writes the simulation files of this folder (its lock is held
// here): refused at once, nothing truncated.
TEST_F(InstallSafety, SecondRunInTheSameFolderIsRefusedAtOnce) {
  write_image("fw.rom", three_blocks());
  ASSERT_TRUE(rom_write_file(dir.file("fake-mtd0-kernel"), pattern_bytes(1000, 42)));
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
  RunResult r = dry_run({"-e", "fw.rom"}, RunOptions{{}, -1, false, 20});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "the simulation files of this folder are being written by another burnkit run: nothing installed\n" +
                summary_line(0, 0) + "not installed: block 0 and every block after it\n" +
                "mtd0 kernel: untouched; mtd1 rootfs: untouched; mtd2 boot: untouched\n");
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd0-kernel")), pattern_bytes(1000, 42));
  // Show info and extraction take no lock.
  EXPECT_EQ(burnkit({"-i", "fw.rom"}).status, 0);
  folder.reset();
  r = dry_run({"-e", "fw.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// `burnkit -V -e fw.rom | head`: the reader goes away, the installation
// goes on to its end and its status says how it went.
TEST_F(InstallSafety, ClosedOutputNeverCutsAnInstallationShort) {
  write_image("fw.rom", three_blocks());
  RunOptions gone;
  gone.reader_gone = true;
  const RunResult r = dry_run({"-V", "-e", "fw.rom"}, gone);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Pages of 512 bytes, padded with 0xFF.
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> want = three_blocks_payload(i);
    want.resize((want.size() + 511) / 512 * 512, 0xFF);
    EXPECT_EQ(read_file_bytes(dir.file(i == 0 ? "fake-mtd0-kernel" : "fake-mtd1-rootfs")), want) << i;
  }
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd2-boot")), three_blocks_payload(2));
  // A failing run keeps its failure status.
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[0].payload = pattern_bytes(70000, 1);
  write_image("big.rom", blocks);
  EXPECT_EQ(dry_run({"-V", "-e", "big.rom"}, gone).status, 1);
}

// A FIFO, a device or a directory named as image, key or signature is
// refused at once, never waited on.
TEST_F(InstallSafety, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  write_image("fw.rom", three_blocks());
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const TestKey key = make_test_key(3);
  const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  ASSERT_TRUE(rom_write_file(dir.file("key.pub"), text(public_key_text(key))));
  ASSERT_TRUE(rom_write_file(dir.file("pipe.minisig"), text(signature_text(key, {}))));
  const RunOptions quick{{}, -1, false, 10};
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } const cases[] = {
      {{"-i", "pipe"}, "rom or block is not a regular file,pipe\n"},
      {{"-x", "pipe"}, "rom or block is not a regular file,pipe\n"},
      {{"-m", "-e", "pipe"},
       "rom or block is not a regular file,pipe\n" + summary_line(0, 0) +
           "not installed: block 0 and every block after it\n"},
      {{"-i", "/dev/null"}, "rom or block is not a regular file,/dev/null\n"},
      {{"-i", "."}, "rom or block is not a regular file,.\n"},
      {{"--pubkey", "pipe", "-i", "fw.rom"}, "public key is not a regular file,pipe\n"},
      {{"--pubkey", "key.pub", "--signature", "pipe", "-i", "fw.rom"}, "signature is not a regular file,pipe\n"},
      {{"--pubkey", "key.pub", "--signature", "/dev/zero", "-i", "fw.rom"},
       "signature is not a regular file,/dev/zero\n"},
      {{"--pubkey", "key.pub", "-i", "pipe"}, "signed image is not a regular file,pipe\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = burnkit(c.args, quick);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

// Data files, never programs: extracted and simulation files get 0666 less
// the umask, whatever the umask allows.
TEST_F(InstallSafety, FilesAreCreatedWithoutExecuteBits) {
  write_image("fw.rom", three_blocks());
  RunOptions open_mask;
  open_mask.umask = 0;
  EXPECT_EQ(burnkit({"-x", "fw.rom"}, open_mask).status, 0);
  EXPECT_EQ(dry_run({"-e", "fw.rom"}, open_mask).status, 0);
  for (const char* name : {"0-0-nand-raw-kernel", "fake-mtd0-kernel", "fake-mtd2-boot"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0666u) << name;
  }
}

// Headers 8 bytes apart: each position is read as a 128-byte header, so an
// image of a few KiB made thousands of files. A total below one header
// ends the walk.
TEST_F(InstallSafety, BlocksCloserThanOneHeaderEndTheWalk) {
  ImageBlock tiny = image_block(1, ROM_BLK_TYPE_NAND_RAW, "tiny", {});
  tiny.hsize = 0;
  tiny.total = 8;
  std::vector<uint8_t> image = rom_build_image(ImageRom{}, {tiny});
  image.resize(image.size() + 8000, 0);
  ASSERT_TRUE(rom_write_file(dir.file("tight.rom"), image));
  const RunResult r = burnkit({"-g", "-x", "tight.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("invalid blk total,8 at offset 128\n"), std::string::npos) << r.out;
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.path().filename() != "tight.rom";
  EXPECT_LE(files, 1u);
}

// An empty payload installs as an erased partition (an empty simulation
// file) and the walk goes on.
TEST_F(InstallSafety, EmptyPayloadInstallsAndTheWalkGoesOn) {
  write_image("fw.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "empty", {}),
                         image_block(1, ROM_BLK_TYPE_NAND_RAW, "lzma", lzma_payload({}), ROM_BLK_CT_CYPHER1),
                         image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(10, 5))});
  const RunResult r = dry_run({"-e", "fw.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, summary_line(3, 10));
  EXPECT_TRUE(exists("fake-mtd0-empty"));
  EXPECT_TRUE(read_file_bytes(dir.file("fake-mtd0-empty")).empty());
  EXPECT_TRUE(read_file_bytes(dir.file("fake-mtd1-lzma")).empty());
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd2-boot")), pattern_bytes(10, 5));
}

// A stream cannot be walked twice: unsigned, each block is checked as it
// comes, just before it would be written, so the blocks before a refused
// one are in; -o ids are compared at the end.
TEST_F(InstallSafety, UnsignedStreamIsCheckedBlockByBlockAsItComes) {
  std::vector<ImageBlock> blocks = three_blocks();
  blocks[1].payload = pattern_bytes(70000, 9);
  write_image("fw.rom", blocks);
  const std::string fw = dir.file("fw.rom");
  const std::string good = dir.file("good.rom");
  RunOptions from_file;
  from_file.stdin_path = fw.c_str();
  RunResult r = dry_run({"-e", "-"}, from_file);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "block 1 not installed: 70000 bytes need 5 erase blocks, /dev/mtd1 has 4 good ones (0 bad)\n" +
                summary_line(1, 20000) +
                "failed: block 1 (rootfs): too large for its partition\n"
                "not installed: block 1 and every block after it\n"
                "mtd0 kernel: new; mtd1 rootfs: untouched\n");
  EXPECT_TRUE(exists("fake-mtd0-kernel"));
  EXPECT_FALSE(exists("fake-mtd1-rootfs"));
  EXPECT_FALSE(exists("fake-mtd2-boot"));

  write_image("good.rom", three_blocks());
  from_file.stdin_path = good.c_str();
  r = dry_run({"-o", "2,7", "-e", "-"}, from_file);
  EXPECT_EQ(r.status, 1);
  // The blocks went in as they came; the id that none carried fails the run.
  EXPECT_EQ(r.out, "-o 7: no block of the image carries this id\n" + summary_line(1, 22000) + "mtd2 boot: new\n");
  r = dry_run({"-e", "-"}, from_file);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd2-boot")), three_blocks_payload(2));
}

// kill PID (SIGTERM) during an installation: it stops at the next chunk
// boundary with its line and status 1, every chunk before the boundary
// whole in the partition, instead of ending wherever the signal found it.
// The image comes through a pipe that the test feeds: the run cannot get
// ahead of the signal, since it has only the first MiB when the signal is
// sent, and the next MiB (more than a chunk) once it was; the rest of the
// image is held back with the pipe left open, so the run must stop without
// reading on.
TEST_F(InstallSafety, TermSignalStopsTheInstallationAtAChunkBoundary) {
  const std::vector<uint8_t> payload = pattern_bytes(4 << 20, 8);
  const std::vector<uint8_t> image =
      rom_build_image(ImageRom{}, {image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", payload)});
  RunningBinary run;
  ASSERT_TRUE(start_binary(BURNKIT_BIN, {"-m", "--geometry", "mtd1=nand:2048:64:128KiB:8MiB", "--progress", "-e", "-"},
                           dir.path(), &run));
  Feeder feed(run.in, image);
  feed.allow(1 << 20);
  // Two chunks of 128 KiB are on the partition once 256 KiB have gone in.
  ASSERT_TRUE(wait_for_line(&run, progress_of_block0_past(256 << 10), 60)) << run.printed;
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  feed.allow(2 << 20);
  const RunResult r = finish_binary(&run, 60);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(summary_time_masked(without_progress_lines(r.out)),
            "stopped by SIGTERM at a chunk boundary of block 0 (/dev/mtd1): run the installation again\n" +
                summary_line(0, 0) +
                "failed: block 0 (rootfs) on fake-mtd1-rootfs: stopped on request\n"
                "not installed: block 0 and every block after it\n"
                "mtd1 rootfs: erased, partly written\n");
  EXPECT_EQ(r.err, "");
  const std::vector<uint8_t> written = read_file_bytes(dir.file("fake-mtd1-rootfs"));
  EXPECT_GE(written.size(), size_t(256 << 10));
  EXPECT_LT(written.size(), size_t(2 << 20));
  EXPECT_EQ(written.size() % (128 << 10), 0u) << "not at a chunk boundary";
  EXPECT_TRUE(std::equal(written.begin(), written.end(), payload.begin()));
}

// Ctrl-C in a terminal, or the terminal's hangup, while a script runs an
// installation: the signal goes to the script's process group, and burnkit,
// a child of the script and no group leader, must still be in that group
// to get it. It stops at a chunk boundary with its line and status 1, as it
// does when signalled itself. (Once it left the group at start, a Ctrl-C
// reached only the script and the installation ran to its end.)
TEST_F(InstallSafety, TerminalSignalsToTheScriptsProcessGroupStopTheInstallation) {
#ifdef BURNKIT_TARGET_EMULATOR
  GTEST_SKIP() << "under the emulator the group holds the emulator, not the device's burnkit";
#endif
  const std::vector<uint8_t> payload = pattern_bytes(4 << 20, 8);
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, {image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", payload)});
  const struct {
    int signal;
    const char* name;
  } kCases[] = {{SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.file("fake-mtd1-rootfs"));
    RunningBinary run;
    ASSERT_TRUE(start_binary(BURNKIT_BIN, {"-m", "--geometry", "mtd1=nand:2048:64:128KiB:8MiB", "--progress", "-e", "-"},
                             dir.path(), &run, StartAs::kScriptChild));
    Feeder feed(run.in, image, true);
    run.in = -1;
    feed.allow(1 << 20);
    ASSERT_TRUE(wait_for_line(&run, progress_of_block0_past(256 << 10), 60)) << run.printed;
    ASSERT_EQ(kill(-run.pid, c.signal), 0);
    // All of the image may come now, and its end: a run that did not get
    // the signal installs it whole and ends with status 0.
    feed.allow(image.size());
    const RunResult r = finish_binary(&run, 60);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(summary_time_masked(without_progress_lines(r.out)),
              std::string("stopped by ") + c.name +
                  " at a chunk boundary of block 0 (/dev/mtd1): run the installation again\n" + summary_line(0, 0) +
                  "failed: block 0 (rootfs) on fake-mtd1-rootfs: stopped on request\n"
                  "not installed: block 0 and every block after it\n"
                  "mtd1 rootfs: erased, partly written\n");
    const std::vector<uint8_t> written = read_file_bytes(dir.file("fake-mtd1-rootfs"));
    EXPECT_EQ(written.size() % (128 << 10), 0u) << "not at a chunk boundary";
    EXPECT_LT(written.size(), payload.size());
  }
}

}  // namespace

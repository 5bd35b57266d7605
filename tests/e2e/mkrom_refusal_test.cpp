// SPDX-License-Identifier: Apache-2.0
// What mkrom refuses, and how: one line on standard error, exit status 2
// for a refused command line and 1 for a build that failed, and the
// output's final name untouched (an old image stays as it was, and
// no temporary file is left beside it).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/e2e/mkrom_fixture.h"
#include "tools/mkrom/build.h"
#include "tools/mkrom/settings.h"

namespace {

const std::string kTry = "Try 'mkrom --help' for more information.\n";
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

class MkromRefusal : public MkromTest {
 protected:
  void SetUp() override {
    put("in", pattern_bytes(100));
    put("out.rom", kOld);
    subdir("adir");
  }
  void expect_refused(const std::vector<std::string>& args, const std::string& err, int status = 1) {
    RunResult r = mkrom(args);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    expect_untouched();
  }
  void expect_untouched() {
    EXPECT_EQ(get("out.rom"), kOld);
    EXPECT_TRUE(leftovers().empty());
  }
  // A file of size bytes that takes no room on disk.
  void sparse(const std::string& name, off_t size) {
    int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
};

TEST_F(MkromRefusal, DescriptionsThatTheFormatCannotHold) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const kCases[] = {
      {{"--dev-name", "seventeen-chars-x"}, "mkrom: --dev-name: text \"seventeen-chars-x\" is 17 bytes, its field holds 16\n"},
      {{"--oem-name", "seventeen-chars-x"}, "mkrom: --oem-name: text \"seventeen-chars-x\" is 17 bytes, its field holds 16\n"},
      {{"--rom-version", "twenty-five-characters-xx"},
       "mkrom: --rom-version: text \"twenty-five-characters-xx\" is 25 bytes, its field holds 24\n"},
      {{"-b", "file=in,type=bin,name=seventeen-chars-x"},
       "mkrom: --block 2: name \"seventeen-chars-x\" is 17 bytes, its field holds 16\n"},
      {{"-b", "file=in,type=bin,version=twenty-five-characters-xx"},
       "mkrom: --block 2: version \"twenty-five-characters-xx\" is 25 bytes, its field holds 24\n"},
      {{"-b", "file=adir/../a-long-input-name.bin,type=bin"},
       "mkrom: --block 2: name (the file's base name; give name=) \"a-long-input-name.bin\" is 21 bytes, its "
       "field holds 16\n"},
      {{"-b", "file=in,type=nandraw"},
       "mkrom: --block 2: unknown type \"nandraw\" (use none, bin, tool, file, nand-raw, nand-oob, nor-raw, script, "
       "execute, ubi, ubi-volume)\n"},
      {{"-b", "file=in,type=ubi-volume"}, "mkrom: --block 2: a ubi-volume block needs volume= (or name=)\n"},
      {{"-b", "file=in,type=ubi,volume=rootfs"}, "mkrom: --block 2: volume= is for type=ubi-volume only\n"},
      {{"-b", "file=in,type=ubi-volume,volume=rootfs,name=rootfs"},
       "mkrom: --block 2: volume= is the block's name; give one of volume= and name=\n"},
      {{"-b", "file=in,type=ubi-volume,volume="}, "mkrom: --block 2: volume= is missing\n"},
      {{"-b", "file=in,type=ubi-volume,volume=seventeen-chars-x"},
       "mkrom: --block 2: volume \"seventeen-chars-x\" is 17 bytes, its field holds 16\n"},
      {{"-b", "file=in,type=bin,cypher=cypher5"},
       "mkrom: --block 2: unknown cypher \"cypher5\" (use none, cypher1, cypher2, cypher3, cypher4, AES, DES)\n"},
      {{"-b", "file=in,type=bin,check=md5"}, "mkrom: --block 2: unknown check \"md5\" (use none, crc, checksum)\n"},
      {{"-b", "file=in,type=bin,data=text"}, "mkrom: --block 2: unknown data \"text\" (use raw, file)\n"},
      {{"-b", "file=in,type=bin,flags=force+fast"},
       "mkrom: --block 2: unknown flags \"force+fast\" (use force, tool or a number)\n"},
      {{"-b", "file=in,type=bin,flags=0x100"}, "mkrom: --block 2: flags \"0x100\" holds check-kind bits; use check=\n"},
      {{"--flags", "force,fast"},
       "mkrom: --flags: unknown flags \"force,fast\" (use force, tool, crc, checksum or a number)\n"},
      {{"-b", "file=in,type=bin,colour=red"}, "mkrom: --block 2: unknown key \"colour\"\n"},
      {{"-b", "file=in,type=bin,type=nor"}, "mkrom: --block 2: type= given twice\n"},
      {{"-b", "file=in"}, "mkrom: --block 2: type= is missing\n"},
      {{"-b", "type=bin"}, "mkrom: --block 2: file= is missing\n"},
      {{"-b", "file=in,type=bin,nonsense"}, "mkrom: --block 2: \"nonsense\" is not key=value\n"},
      {{"-b", "file=in,type=bin,name=a\\b"}, "mkrom: --block 2: a backslash must be followed by , or \\\n"},
      {{"-b", "file=in,type=bin,id=-1"}, "mkrom: --block 2: id \"-1\" is not a number from 0 to 2147483647\n"},
      {{"--dev-id", "4294967296"}, "mkrom: --dev-id: value \"4294967296\" is not a number from 0 to 4294967295\n"},
      {{"-b", "file=in,type=bin,cypher=c1,lc=9"}, "mkrom: --block 2: lc \"9\" is not a number from 0 to 8\n"},
      {{"-b", "file=in,type=bin,lc=1"}, "mkrom: --block 2: lc= applies to cypher1 blocks only\n"},
      {{"--level", "10"}, "mkrom: --level: value \"10\" is not a number from 0 to 9\n"},
      {{"--dict", "1K"}, "mkrom: --dict: value \"1K\" is not a size from 4K to 1G\n"},
      {{"-b", "file=in,type=bin,cypher=c1,end-mark=maybe"}, "mkrom: --block 2: end-mark \"maybe\" is not yes or no\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = {"-o", "out.rom", "-b", "file=in,type=bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_refused(args, c.err + kTry, 2);
  }
}

TEST_F(MkromRefusal, IncompleteCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } const kCases[] = {
      {{"-b", "file=in,type=bin"}, "mkrom: no output file: give -o FILE\n"},
      {{"-o", "out.rom"}, "mkrom: no blocks: give --block DESC or --manifest LIST\n"},
      {{"-o", "out.rom", "-b", "file=in,type=bin", "extra"}, "mkrom: unexpected argument \"extra\"\n"},
      {{"-B", "-o", "out.rom", "-b", "file=in,type=bin", "-b", "file=in,type=bin"},
       "mkrom: --block-file writes exactly one block, 2 given\n"},
      {{"-B", "-o", "out.rom", "--dev-id", "1", "-b", "file=in,type=bin"},
       "mkrom: --dev-id sets the ROM header, which --block-file does not write\n"},
      {{"-o", "out.rom", "-m", "none.list"}, "mkrom: cannot open manifest \"none.list\": No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    expect_refused(c.args, c.err + kTry, 2);
  }
  // A manifest's faults name the file and the line.
  const std::string bad = "file=in,type=bin\n\nfile=in,type=nandraw\n";
  put("bad.list", std::vector<uint8_t>(bad.begin(), bad.end()));
  expect_refused({"-o", "out.rom", "-m", "bad.list"},
                 "mkrom: bad.list:3: unknown type \"nandraw\" (use none, bin, tool, file, nand-raw, nand-oob, "
                 "nor-raw, script, execute, ubi, ubi-volume)\n" + kTry, 2);
  // getopt_long names the unknown option itself.
  RunResult r = mkrom({"-o", "out.rom", "--frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'--frobnicate'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - kTry.size()), kTry);
}

TEST_F(MkromRefusal, InputsThatCannotBeRead) {
  // The missing second input is found before the first block is written.
  expect_refused({"-o", "out.rom", "-b", "file=in,type=bin", "-b", "file=nothere,type=bin"},
                 "mkrom: --block 2: cannot open \"nothere\": No such file or directory\n");
  expect_refused({"-o", "out.rom", "-b", "file=adir,type=bin"}, "mkrom: --block 1: \"adir\" is a directory\n");
  // Found while writing: the partial image goes away with its temporary file.
  expect_refused({"-o", "out.rom", "-b", "file=in,type=bin", "-b", "file=/dev/zero,type=bin,cypher=c1"},
                 "mkrom: --block 2: \"/dev/zero\" is not a regular file; the LZMA header of a cypher1 block needs "
                 "its size\n");
}

TEST_F(MkromRefusal, OutputsThatCannotBeWritten) {
  expect_refused({"-o", "nodir/out.rom", "-b", "file=in,type=bin"},
                 "mkrom: cannot create a temporary file in \"nodir\": No such file or directory\n");
  expect_refused({"-o", "adir", "-b", "file=in,type=bin"}, "mkrom: cannot replace \"adir\": Is a directory\n");
  EXPECT_TRUE(leftovers("adir").empty());
}

// Under a file-size limit (ulimit -f) the output cannot grow: the write fails
// with a line and status 1, and the temporary file goes, where SIGXFSZ
// would end mkrom at once and leave it behind; the old image stays.
TEST_F(MkromRefusal, AFileSizeLimitFailsTheBuildAndLeavesTheOldImage) {
  put("big.bin", pattern_bytes(300000, 5));
  RunOptions limited;
  limited.file_size_limit = 100 << 10;
  const RunResult r = run_binary(MKROM_BIN, {"-o", "out.rom", "-b", "file=big.bin,type=bin"}, dir.path(), limited);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "mkrom: cannot write \"out.rom\": File too large\n");
  expect_untouched();
}

// The limits are checked from the input sizes before anything is written,
// so these sparse inputs cost no disk space and no time.
TEST_F(MkromRefusal, BlocksBeyondTheFormatsLimits) {
  sparse("4g1", (off_t(1) << 32) + 1);
  sparse("4g", (off_t(1) << 32) - 1);
  sparse("2g", (off_t(1) << 31) - 256);
  sparse("2g-100", (off_t(1) << 31) - 100);
  sparse("1.5g", off_t(3) << 29);
  expect_refused({"-o", "out.rom", "-b", "file=4g1,type=bin"},
                 "mkrom: --block 1: stored payload of 4294967297 bytes or more does not fit the 32-bit length "
                 "field\n");
  expect_refused({"-o", "out.rom", "-b", "file=4g,type=bin,cypher=c3"},
                 "mkrom: --block 1: block of 4294967424 bytes or more does not fit the 32-bit total field\n");
  expect_refused({"-o", "out.rom", "-b", "file=2g,type=bin"},
                 "mkrom: --block 1: output grows to 2147483648 bytes or more; burnkit reads at most 2147483647 "
                 "(signed 32-bit positions)\n");
  expect_refused({"-B", "-o", "out.rom", "-b", "file=2g-100,type=bin"},
                 "mkrom: --block 1: output grows to 2147483680 bytes or more; burnkit reads at most 2147483647 "
                 "(signed 32-bit positions)\n");
  expect_refused({"-o", "out.rom", "-b", "file=1.5g,type=bin", "-b", "file=1.5g,type=bin,name=again"},
                 "mkrom: --block 2: output grows to 3221225856 bytes or more; burnkit reads at most 2147483647 "
                 "(signed 32-bit positions)\n");
}

// Runs the builder in this process with stderr captured.
std::string build_with_limit(const MkromSettings& s, uint64_t image_max, int* result) {
  return capture_fd(2, [&] {
    MkromLimits limits;
    limits.image_max = image_max;
    *result = mkrom_build(s, limits);
  });
}

BlockDesc block(const std::string& file, uint32_t cypher) {
  BlockDesc b;
  b.origin = "--block 1";
  b.file = file;
  b.type = ROM_BLK_TYPE_BIN;
  b.name = "x";
  b.cypher = cypher;
  return b;
}

// Sizes that only show while writing (a stream of unknown length, an LZMA
// payload larger than its input) stop the run at the limit.
TEST_F(MkromRefusal, LimitsReachedWhileWriting) {
  put("noise", pattern_bytes(50000, 9));
  MkromSettings s;
  s.output = dir.file("out.rom");
  struct Case {
    BlockDesc block;
    uint64_t image_max;
    std::string err;
  } const kCases[] = {
      {block("/dev/zero", ROM_BLK_CT_NONE), 100000,
       "mkrom: --block 1: output grows to 131328 bytes or more; burnkit reads at most 100000 (signed 32-bit "
       "positions)\n"},
      {block(dir.file("noise"), ROM_BLK_CT_CYPHER1), 50000, "mkrom: --block 1: output grows to "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.err);
    s.blocks = {c.block};
    int result = 0;
    std::string err = build_with_limit(s, c.image_max, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    expect_untouched();
  }
}

TEST_F(MkromTest, SuccessReplacesTheOutputWithAnOrdinaryFile) {
  put("in", pattern_bytes(100));
  put("out.rom", kOld);
  ASSERT_EQ(chmod(dir.file("out.rom").c_str(), 0600), 0);
  subdir("sub");
  for (const std::string& out : {std::string("out.rom"), std::string("sub/new.rom")}) {
    RunResult r = mkrom({"-o", out, "-b", "file=in,type=bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file(out).c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(walk_blocks(get(out), ROM_HEADER_SIZE).size(), 1u);
  }
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(leftovers("sub").empty());
}

// As root, -o /dev/null would replace the host's /dev/null with an image.
// An output that exists and is neither a regular file nor a symbolic link
// to one is refused before anything is built; a link to a regular file is
// replaced (not followed), as always.
TEST_F(MkromRefusal, OutputsThatAreNotRegularFilesAreLeftAlone) {
  ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("out.fifo", dir.file("to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
  for (const std::string& name : {std::string("out.fifo"), std::string("to-fifo"), std::string("dangling")}) {
    SCOPED_TRACE(name);
    expect_refused({"-o", name, "-b", "file=in,type=bin"}, "mkrom: cannot replace \"" + name + "\": not a regular file\n");
  }
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("out.fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(dir.file("to-fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_FALSE(exists("nowhere"));

  ASSERT_EQ(symlink("out.rom", dir.file("to-old").c_str()), 0);
  RunResult r = mkrom({"-o", "to-old", "-b", "file=in,type=bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lstat(dir.file("to-old").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  expect_untouched();
}

// A named pipe is opened once: opening it for a check and again for reading
// would lose what its writer sent (or kill the writer with SIGPIPE) and
// leave mkrom waiting for a writer that never comes.
TEST_F(MkromRefusal, NamedPipeInputIsReadOnce) {
  const std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::vector<uint8_t> data = pattern_bytes(3000, 8);
  const pid_t writer = fork();
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);
    _exit(fd >= 0 && write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) ? 0 : 1);
  }
  // Should mkrom wait for a second writer, this one comes after a while,
  // so that the test fails instead of hanging.
  const pid_t rescue = fork();
  if (rescue == 0) {
    sleep(10);
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    _exit(0);
  }
  RunResult r = mkrom({"-o", "pipe.rom", "-b", "file=in.fifo,type=bin"});
  kill(rescue, SIGKILL);
  int status = 0;
  waitpid(rescue, &status, 0);
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer lost its reader";
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<WalkedBlock> blocks = walk_blocks(get("pipe.rom"), ROM_HEADER_SIZE);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].stored, data);
}

// burnkit decodes at most 2 GiB - 1 bytes of a cypher1 block: a larger
// input is refused from its size before anything is written, with a known
// or an open size alike (a sparse file, so this costs nothing).
TEST_F(MkromRefusal, Cypher1InputsBurnkitCannotDecode) {
  sparse("2g", off_t(1) << 31);
  const std::string line =
      "mkrom: --block 1: \"2g\" holds more than 2147483647 bytes; burnkit decodes at most that many of a cypher1 "
      "block\n";
  expect_refused({"-o", "out.rom", "-b", "file=2g,type=bin,cypher=c1"}, line);
  expect_refused({"-o", "out.rom", "-b", "file=2g,type=bin,cypher=c1,open-size=yes"}, line);
}

// A stream of unknown length is read up to the limit, and refused when one
// byte more arrives; a regular file of exactly the limit passes.
TEST_F(MkromRefusal, Cypher1StreamsStopAtTheDecodedLimit) {
  put("1000", pattern_bytes(1000, 2));
  put("1001", pattern_bytes(1001, 2));
  MkromSettings s;
  s.output = dir.file("out.rom");
  s.lzma.open_size = true;
  struct Case {
    std::string file;
    std::string err;
  } const kCases[] = {
      {"/dev/zero", "mkrom: --block 1: \"/dev/zero\" holds more than 1000 bytes; burnkit decodes at most that many "
                    "of a cypher1 block\n"},
      {dir.file("1001"), "mkrom: --block 1: \"" + dir.file("1001") +
                             "\" holds more than 1000 bytes; burnkit decodes at most that many of a cypher1 block\n"},
      {dir.file("1000"), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    s.blocks = {block(c.file, ROM_BLK_CT_CYPHER1)};
    int result = 0;
    const std::string err = capture_fd(2, [&] {
      MkromLimits limits;
      limits.decoded_max = 1000;
      result = mkrom_build(s, limits);
    });
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(result, c.err.empty() ? 0 : -1);
    if (!c.err.empty()) expect_untouched();
  }
}

// A manifest "line" without end (mkrom -m /dev/zero) must not grow mkrom
// without limit.
TEST_F(MkromRefusal, ManifestLinesAreBounded) {
  expect_refused({"-o", "out.rom", "-m", "/dev/zero"}, "mkrom: /dev/zero:1: line longer than 65536 bytes\n" + kTry, 2);
  std::string list = "file=in,type=bin,name=" + std::string(65000, 'n') + "\n";
  put("long.list", std::vector<uint8_t>(list.begin(), list.end()));
  RunResult r = mkrom({"-o", "out.rom", "-m", "long.list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("line longer"), std::string::npos) << r.err;  // the name's own limit speaks
}

}  // namespace

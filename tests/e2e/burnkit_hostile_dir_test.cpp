// SPDX-License-Identifier: Apache-2.0
// burnkit in a working directory that someone else could write, and in a
// process environment it did not choose: what stands at an output's name is
// never written through, the image is never overwritten, closed standard
// descriptors and a strict umask are honoured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/codec/codec_fixtures.h"
#include "tests/e2e/run_binary.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kFile = "0-3-nand-raw-kernel";

class BurnkitHostileDir : public ::testing::Test {
 protected:
  RunResult burnkit(const std::vector<std::string>& args, const RunOptions& options = RunOptions{}) {
    return run_binary(BURNKIT_BIN, args, dir.path(), options);
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(rom_write_file(dir.file(name), bytes)) << name;
  }
  std::vector<uint8_t> get(const std::string& name) { return read_file_bytes(dir.file(name)); }
  bool is_regular_file_of_its_own(const std::string& name) {
    struct stat st {};
    return ::lstat(dir.file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  }
  TempDir dir;
};

ImageBlock kernel(std::vector<uint8_t> payload, uint32_t cypher = ROM_BLK_CT_NONE) {
  ImageBlock b;
  b.id = 3;
  b.name = "kernel";
  b.cypher = cypher;
  b.payload = std::move(payload);
  return b;
}

// ln -s /etc/shadow 0-3-nand-raw-kernel and its kin, planted before -x:
// each is replaced by a regular file of burnkit's own, and what it pointed
// to stays as it was. More than a pipe holds, so a FIFO would hang the run
// if it were written.
TEST_F(BurnkitHostileDir, ExtractionReplacesWhatWasPlantedAtTheFileName) {
  const std::vector<uint8_t> payload = pattern_bytes(100000, 3);
  const std::vector<uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  put("img.rom", rom_build_image(ImageRom{}, {kernel(payload)}));
  struct Case {
    const char* what;
    int (*plant)(const char* victim, const char* name);
  } const kCases[] = {
      {"symbolic link", [](const char* victim, const char* name) { return ::symlink(victim, name); }},
      {"dangling link", [](const char*, const char* name) { return ::symlink("nowhere", name); }},
      {"hard link", [](const char* victim, const char* name) { return ::link(victim, name); }},
      {"fifo", [](const char*, const char* name) { return ::mkfifo(name, 0644); }},
      {"older file", [](const char*, const char* name) { return rom_write_file(name, {1, 2, 3}) ? 0 : -1; }},
  };
  for (const std::string& mode : {std::string("-x"), std::string("-g")}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(mode + " " + c.what);
      put("victim", secret);
      std::filesystem::remove(dir.file(kFile));
      ASSERT_EQ(c.plant(dir.file("victim").c_str(), dir.file(kFile).c_str()), 0);
      const std::vector<std::string> args =
          mode == "-x" ? std::vector<std::string>{"-x", "img.rom"} : std::vector<std::string>{"-g", "-x", "img.rom"};
      RunResult r = burnkit(args, RunOptions{{}, -1, false, 20});
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(get("victim"), secret);
      EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
      // Reading a FIFO left standing would block this test.
      const bool replaced = is_regular_file_of_its_own(kFile);
      EXPECT_TRUE(replaced);
      if (!replaced) continue;
      if (mode == "-x") EXPECT_EQ(get(kFile), payload);
      else EXPECT_EQ(get(kFile).size(), 128u + 100000u);
    }
  }
}

// A directory in the way still cannot be replaced: the block is skipped
// with the usual line, the walk goes on and the run fails.
TEST_F(BurnkitHostileDir, DirectoryAtTheFileNameIsStillAFileThatCannotBeCreated) {
  put("img.rom", rom_build_image(ImageRom{}, {kernel({1, 2, 3})}));
  ASSERT_TRUE(std::filesystem::create_directory(dir.file(kFile)));
  RunResult r = burnkit({"-x", "img.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("failed to create file,Is a directory,.//" + kFile + "\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(kFile)));
}

// -g -x writes the block file 0-3-nand-raw-kernel; -x of that block file in
// the same directory would write its decoded payload under the very same
// name. The image is refused as an output and stays as it was, also when
// only a hard link of it stands at the name.
TEST_F(BurnkitHostileDir, ExtractionNeverWritesOverTheImageItself) {
  put("img.rom", rom_build_image(ImageRom{}, {kernel(pattern_bytes(500, 4))}));
  ASSERT_EQ(burnkit({"-g", "-x", "img.rom"}).status, 0);
  const std::vector<uint8_t> block = get(kFile);
  ASSERT_EQ(block.size(), 128u + 512u);

  RunResult r = burnkit({"-x", kFile});
  EXPECT_EQ(r.status, 1);
  char hcrc[16];
  std::snprintf(hcrc, sizeof hcrc, "0x%02x%02x%02x%02x", block[8], block[9], block[10], block[11]);
  EXPECT_EQ(r.out, "============block 0================\n"
                   "blk offset      :0\n"
                   "blk header      :128\n"
                   "extract to .//" + kFile + " ,no header\n"
                   "blk magic       :0xeb9f56c9\n"
                   "blk hsize       :128\n"
                   "blk good hcrc   :" + std::string(hcrc) + "\n"
                   "blk flags       :0x00000100\n"
                   "blk lenght      :500\n"
                   "blk total       :640\n"
                   "blk none verify :" + [&] {
                     char v[16];
                     std::snprintf(v, sizeof v, "0x%02x%02x%02x%02x", block[28], block[29], block[30], block[31]);
                     return std::string(v);
                   }() + "\n"
                   "blk type        :4\n"
                   "blk id          :3\n"
                   "blk name        :kernel\n"
                   "blk version     :1.0\n"
                   "blk cypher      :none\n"
                   "blk data        :raw\n"
                   "will not write over the image being read,.//" + kFile + "\n");
  EXPECT_EQ(get(kFile), block);

  ASSERT_EQ(::rename(dir.file(kFile).c_str(), dir.file("kernel.blk").c_str()), 0);
  ASSERT_EQ(::link(dir.file("kernel.blk").c_str(), dir.file(kFile).c_str()), 0);
  r = burnkit({"-x", "kernel.blk"});
  EXPECT_NE(r.out.find("will not write over the image being read,.//" + kFile + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(get("kernel.blk"), block);
}

// Started from an init script with every standard descriptor closed, the
// image would take descriptor 0 and an extracted file descriptor 1, which
// would then receive every line flushed while it is written (here those of
// a cypher1 payload cut short by the end of the image) instead of holding
// nothing but decoded bytes.
TEST_F(BurnkitHostileDir, ClosedStandardDescriptorsDoNotCarryLinesIntoFiles) {
#ifdef BURNKIT_TARGET_EMULATOR
  GTEST_SKIP() << "the emulator itself takes the free descriptors";
#endif
  const std::vector<uint8_t> plain = pattern_bytes(3000, 5);
  const std::vector<uint8_t> text = compressible_bytes(200000);
  ImageBlock other = kernel(plain);
  other.id = 4;
  other.name = "rootfs";
  ImageBlock packed = kernel(lzma_payload(text), ROM_BLK_CT_CYPHER1);
  packed.id = 5;
  packed.name = "cut";
  std::vector<uint8_t> image = rom_build_image(ImageRom{}, {other, packed});
  image.resize(image.size() - packed.payload.size() / 2);
  put("img.rom", image);
  for (const std::vector<int>& closed : {std::vector<int>{0, 1, 2}, std::vector<int>{1}, std::vector<int>{0}}) {
    SCOPED_TRACE(closed.size());
    RunResult r = burnkit({"-V", "-x", "img.rom"}, RunOptions{closed, -1, false, 20});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("0-4-nand-raw-rootfs"), plain);
    const std::vector<uint8_t> cut = get("1-5-nand-raw-cut");
    EXPECT_GT(cut.size(), 0u);
    EXPECT_LT(cut.size(), text.size());
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), text.begin())) << "the file holds more than decoded bytes";
    EXPECT_EQ(get("img.rom"), image);
  }
}

// The background copy (-h) keeps the mask it was started with: under umask
// 077 nobody else may alter an extracted image before it is flashed.
TEST_F(BurnkitHostileDir, BackgroundCopyKeepsTheFileCreationMask) {
  put("img.rom", rom_build_image(ImageRom{}, {kernel(pattern_bytes(100, 7))}));
  RunResult r = burnkit({"-h", "-x", "img.rom"}, RunOptions{{}, 077, true, 20});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("extract to .//" + kFile + " ,no header\n"), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(dir.file(kFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(get(kFile), pattern_bytes(100, 7));
}

// A block of 2 GiB or more cannot be counted by the copy: it is refused
// with a line that says so before anything is written, instead of being
// copied completely and then reported as "failed to copy file,Success".
// The file is sparse, so this costs neither time nor disk.
TEST_F(BurnkitHostileDir, BlockBeyondTheCopyCountIsRefusedWithALineOfItsOwn) {
  ImageBlock big = kernel({});
  big.name = "big";
  big.flags = 0;
  big.length = 0x80000000u;
  big.total = 0x80000080u;
  put("big.blk", rom_build_block(big));
  ASSERT_EQ(::truncate(dir.file("big.blk").c_str(), 0x80000080LL), 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } const kCases[] = {
      {{"-x", "big.blk"}, "block too large to extract,2147483648 bytes,at most 2147483647,.//0-3-nand-raw-big\n"},
      {{"-g", "-x", "big.blk"},
       "block too large to extract,2147483776 bytes,at most 2147483647,.//0-3-nand-raw-big\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    RunResult r = burnkit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(r.out.find("blk data        :raw\n") + 21), c.line);
    EXPECT_FALSE(std::filesystem::exists(dir.file("0-3-nand-raw-big")));
  }
}

// Under a file-size limit (ulimit -f) an extracted block or a simulation
// file that cannot grow fails its write with a line and status 1, where
// SIGXFSZ would end the run at once without a word (status 153).
TEST_F(BurnkitHostileDir, AFileSizeLimitFailsTheWriteWithALine) {
  put("big.rom", rom_build_image(ImageRom{}, {kernel(pattern_bytes(300000, 4))}));
  RunOptions limited;
  limited.file_size_limit = 100 << 10;
  RunResult r = burnkit({"-x", "big.rom"}, limited);
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string last = "failed to copy file,File too large,.//" + kFile + "\n";
  ASSERT_GE(r.out.size(), last.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
  // A dry run's file that cannot grow: one line that names it, then the
  // summary; none of the lines of the callers that the failure passed
  // through.
  r = burnkit({"-m", "-e", "big.rom", "--geometry", "mtd3=nand:2048:64:128KiB:1MiB"}, limited);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out,
            "cannot write the simulation file fake-mtd3-kernel,File too large: the disk is full or a size limit is "
            "reached; make room, or run the dry run elsewhere\n"
            "failed: block 0 (kernel) on fake-mtd3-kernel: decoding or writing failed\n"
            "not installed: block 0 and every block after it\n"
            "mtd3 kernel: erased, partly written\n");
}

}  // namespace

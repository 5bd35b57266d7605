// SPDX-License-Identifier: Apache-2.0
// Dry runs without the device: burnkit -m --geometry on a host without MTD
// partitions, as a firmware build checks its image. The whole listing and
// the simulation files are compared.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives simulated installation (-m) onto partitions described with --geometry, and compares the
// status, the output and the simulation files. A block with id 1 and name rootfs ends up in
// fake-mtd1-rootfs in the temporary directory, where the program is also started. Expected
// contents are built from the same payload bytes the image was made from, with 0xFF wherever the
// tail is padded or an OOB byte is not free. Simulation files remain between the runs of one test,
// and the --changed-only test relies on that: its second and third runs compare against what the
// run before left.
class DryRun : public ::testing::Test {
 protected:
  // Standard output with the summary's time masked.
  RunResult burnkit(const std::vector<std::string>& args) { return run_masked(BURNKIT_BIN, args, dir.path()); }
  void write_image(const std::string& name, const std::vector<ImageBlock>& blocks) {
    ImageRom rom;
    // The name reappears as "rom dev name" in the verbose listing, and the header checksum printed
    // there covers the header, so changing it changes more than one expected line.
    rom.dev_name = "board";
    // A failed write ends this helper only; the calling test carries on.
    ASSERT_TRUE(rom_write_file(dir.file(name), rom_build_image(rom, blocks)));
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
  TempDir dir;
};

// Fields not set here keep the ImageBlock defaults, which the verbose listing shows as flags 256,
// version 1.0 and cypher none. The payload is taken by value, so a caller that passes a variable
// keeps its bytes for the later comparison.
ImageBlock block(uint32_t type, int32_t id, const std::string& name, std::vector<uint8_t> payload) {
  ImageBlock b;
  b.type = type;
  b.id = id;
  b.name = name;
  b.payload = std::move(payload);
  return b;
}

TEST_F(DryRun, ListsEveryChunkPadAndBadBlockSkipOfTheDescribedPartitions) {
  const std::vector<uint8_t> rootfs = pattern_bytes(40000, 3);
  const std::vector<uint8_t> boot = pattern_bytes(100, 4);
  write_image("fw.rom", {block(ROM_BLK_TYPE_NAND_RAW, 1, "rootfs", rootfs), block(ROM_BLK_TYPE_NOR_RAW, 2, "boot", boot)});
  // The first description names no partition and serves mtd1, which has none of its own; the
  // second is bound to mtd2. The NAND one has four erase blocks of 16 KiB with number 1 bad,
  // leaving three good ones, exactly what 40000 bytes need.
  const RunResult r = burnkit({"-V", "-m", "--geometry", "nand:512:16:16KiB:64KiB,bad=1", "--geometry",
                               "mtd2=ram:1:0:64KiB:128KiB", "-e", "fw.rom"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The 40000 bytes go out as 16384, 16384 and 7232. The second chunk aims at 0x4000, which is
  // bad, and moves to 0x8000, so the third lands at 0xc000. Its 7232 bytes are padded to 7680,
  // that is 15 pages of 512. Block 1 starts at 128 + 40128 = 40256. The checksums are literal
  // values, so a change to the builder's defaults or to the payload patterns shows up here. The
  // summary counts payload without padding: 40000 + 100.
  EXPECT_EQ(r.out,
            "execute rom:fw.rom\n"
            "pre-flight: block 0 to install\n"
            "pre-flight: block 1 to install\n"
            "pre-flight: 2 blocks, 2 to install, 0 refused\n"
            "rom magic       :0xad24ec0b\n"
            "rom hsize       :128\n"
            "rom hcrc        :0x9c227a7b\n"
            "rom format      :0x00000002\n"
            "rom flags       :0x00000000\n"
            "rom lenght      :40368\n"
            "rom verify      :0xffffffff\n"
            "rom blocks      :2\n"
            "rom dev id      :1\n"
            "rom dev name    :board\n"
            "rom oem name    :burnkit\n"
            "rom version     :1.0.0\n"
            "blk index       :0\n"
            "blk offset      :128\n"
            "blk header      :128\n"
            "blk magic       :0xeb9f56c9\n"
            "blk hsize       :0x00000080\n"
            "blk good hcrc   :0x7e01dfa4\n"
            "blk flags       :256\n"
            "blk lenght      :40000\n"
            "blk total       :40128\n"
            "blk none verify :0x915da67b\n"
            "blk type        :4\n"
            "blk id          :1\n"
            "blk name        :rootfs\n"
            "blk version     :1.0\n"
            "blk cypher      :none\n"
            "blk data        :raw\n"
            "open mtd:/dev/mtd1\n"
            "info mtd:type=nand,size=65536,block=16384,page=512 ,oob=16  \n"
            "open fake:fake-mtd1-rootfs\n"
            "erase mtd:from 0x00000000 to 0x00010000...\n"
            "decode2fake: write align=16384:512\n"
            "decode: cypher(0)\n"
            "decode      :40000   ,mtd_offset:0x00000000,buf_offset:0       \n"
            "write       :16384   ,mtd_offset:0x00000000,buf_offset:0       \n"
            "Writing data to offset 0x00000000:0x00000000,raw\n"
            "write       :16384   ,mtd_offset:0x00004000,buf_offset:0       \n"
            "Writing data to offset 0x00004000:0x00004000,raw\n"
            "Bad block at 4000, from 4000 will be skipped\n"
            "Writing data to offset 0x00004000:0x00008000,raw\n"
            "write pad = 7232  ,align = 7680  \n"
            "Writing data to offset 0x0000c000:0x0000c000,raw\n"
            "decode: 40000    ?=40000    done\n"
            "blk execute:done\n"
            "blk index       :1\n"
            "blk offset      :40256\n"
            "blk header      :128\n"
            "blk magic       :0xeb9f56c9\n"
            "blk hsize       :0x00000080\n"
            "blk good hcrc   :0xa0bf58db\n"
            "blk flags       :256\n"
            "blk lenght      :100\n"
            "blk total       :240\n"
            "blk none verify :0xb10a9b24\n"
            "blk type        :6\n"
            "blk id          :2\n"
            "blk name        :boot\n"
            "blk version     :1.0\n"
            "blk cypher      :none\n"
            "blk data        :raw\n"
            "open mtd:/dev/mtd2\n"
            "info mtd:type=nor,size=131072,block=65536,page=1   ,oob=0   \n"
            "open fake:fake-mtd2-boot\n"
            "erase mtd:from 0x00000000 to 0x00020000...\n"
            "decode2fake: write align=65536:1\n"
            "decode: cypher(0)\n"
            "decode      :100     ,mtd_offset:0x00000000,buf_offset:0       \n"
            "write pad = 100   ,align = 100   \n"
            "decode: 100      ?=100      done\n"
            "blk execute:done\n"
            "rom execute:done\n"
            "installed 2 blocks, 40100 bytes in T s\n");
  // The simulation file has no gap for the bad block; the last page is padded.
  std::vector<uint8_t> want = rootfs;
  // Two full chunks and the padded tail: 32768 + 7680 = 40448 bytes.
  want.resize(40448, 0xFF);
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd1-rootfs")), want);
  // With a page size of 1 there is nothing to pad, so the file is exactly the 100 payload bytes.
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd2-boot")), boot);
}

TEST_F(DryRun, AnOobBlockKeepsTheFreeOobBytesThatTheDescriptionNames) {
  // Two pages of 2048 data bytes, each followed by 64 OOB bytes.
  const std::vector<uint8_t> payload = pattern_bytes(2 * 2112, 6);
  // An OOB payload carries its spare bytes inline, so a page takes 2048 + 64 = 2112 bytes and the
  // second page starts at 2112.
  write_image("oob.rom", {block(ROM_BLK_TYPE_NAND_OOB, 0, "ubi", payload)});
  struct Case {
    const char* geometry;
    // Pairs of offset and length within the 64 OOB bytes of a page. Bytes outside these ranges are
    // expected to stay 0xFF, whatever the payload holds there.
    std::vector<std::pair<size_t, size_t>> free;
  };
  const Case cases[] = {
      {"mtd0=nand:2048:64:128KiB:256KiB,oobfree=2:8+16:4", {{2, 8}, {16, 4}}},
      {"nand:2048:64:128KiB:256KiB,bad=0", {{2, 38}}},  // the kernel's layout for 2048/64
  };
  for (const Case& c : cases) {
    const RunResult r = burnkit({"-m", "--geometry", c.geometry, "-e", "oob.rom"});
    EXPECT_EQ(r.status, 0) << c.geometry;
    // The first letter tells the rows apart: the one starting with "nand" marks erase block 0 bad
    // and so prints a skip line, the one starting with "mtd0=" does not. A new row has to fit this
    // rule. The byte count of 4224 includes the OOB bytes.
    EXPECT_EQ(r.out, std::string(c.geometry[0] == 'n' ? "Bad block at 0, from 0 will be skipped\n" : "") +
                         summary_line(1, 4224))
        << c.geometry;
    // Starting from 0xFF means that only bytes copied below are expected to come from the payload.
    std::vector<uint8_t> want(payload.size(), 0xFF);
    for (size_t page = 0; page < 2; ++page) {
      const size_t at = page * 2112;
      std::copy(payload.begin() + long(at), payload.begin() + long(at + 2048), want.begin() + long(at));
      // In page 1 a free range at offset 2 begins at 2112 + 2048 + 2 = 4162, in the payload and in
      // the file alike, since both keep the page layout.
      for (const auto& [offset, length] : c.free)
        for (size_t k = 0; k < length; ++k) want[at + 2048 + offset + k] = payload[at + 2048 + offset + k];
    }
    // The same layout is expected in both rows, because the skipped bad block leaves no gap in the
    // file.
    EXPECT_EQ(read_file_bytes(dir.file("fake-mtd0-ubi")), want) << c.geometry;
  }
}

// Found out before the simulation file is even created, bad blocks counted.
TEST_F(DryRun, AnImageThatDoesNotFitTheDescribedPartitionFails) {
  write_image("big.rom", {block(ROM_BLK_TYPE_NAND_RAW, 0, "kernel", pattern_bytes(300000, 5))});
  struct Case {
    const char* geometry;
    const char* bad;
  } const cases[] = {
      {"nand:2048:64:128KiB:256KiB", "0 bad"},
      // One bad block more than the room left over costs the last chunk.
      {"nand:2048:64:128KiB:384KiB,bad=1", "1 bad"},
      // A bad block that pushes the last chunk past the end counts the same.
      {"nand:2048:64:128KiB:384KiB,bad=2", "1 bad"},
  };
  for (const Case& c : cases) {
    const RunResult r = burnkit({"-m", "--geometry", c.geometry, "-e", "big.rom"});
    EXPECT_EQ(r.status, 1) << c.geometry;
    const std::string refusal =
        "block 0 not installed: 300000 bytes need 3 erase blocks, /dev/mtd0 has 2 good ones (" + std::string(c.bad) + ")\n";
    EXPECT_EQ(r.out, refusal +
                         "installed 0 blocks, 0 bytes in T s\n"
                         "failed: block 0 (kernel): too large for its partition\n"
                         "not installed: block 0 and every block after it\n"
                         "mtd0 kernel: untouched\n")
        << c.geometry;
    EXPECT_FALSE(exists("fake-mtd0-kernel")) << c.geometry;
  }
  const RunResult r = burnkit({"-m", "--geometry", "nand:2048:64:128KiB:512KiB,bad=1", "-e", "big.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Bad block at 20000, from 20000 will be skipped\n" + summary_line(1, 300000));
}

TEST_F(DryRun, OnlyTheDescribedPartitionsExist) {
  write_image("two.rom", {block(ROM_BLK_TYPE_NAND_RAW, 0, "kernel", pattern_bytes(1000, 7)),
                          block(ROM_BLK_TYPE_NAND_RAW, 5, "extra", pattern_bytes(1000, 8))});
  RunResult r = burnkit({"-m", "--geometry", "mtd0=nand:512:16:16KiB:64KiB", "-e", "two.rom"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "block 1 not installed: cannot open /dev/mtd5,No such file or directory\n"
            "installed 0 blocks, 0 bytes in T s\n"
            "failed: block 1 (extra): partition cannot be opened\n"
            "not installed: block 0 and every block after it\n"
            "mtd0 kernel: untouched; mtd5 extra: untouched\n");
  EXPECT_FALSE(exists("fake-mtd0-kernel"));
  EXPECT_FALSE(exists("fake-mtd5-extra"));
  // -s lends mtd0's description to the partition that has none, as it lends
  // a device's geometry; an abbreviated option name works as for any other.
  r = burnkit({"-m", "-s", "--geo=mtd0=nand:512:16:16KiB:64KiB", "-e", "two.rom"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, summary_line(2, 2000));
  std::vector<uint8_t> want = pattern_bytes(1000, 8);
  want.resize(1024, 0xFF);
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd5-extra")), want);
}

TEST_F(DryRun, RefusesADescriptionThatDoesNotReadAndAnyWithoutSimulation) {
  write_image("one.rom", {block(ROM_BLK_TYPE_NAND_RAW, 0, "kernel", pattern_bytes(1000, 9))});
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  // The rows cover a missing -m, a missing field, a partition described twice and control
  // characters in the text. In the last one the newline and the escape byte are both shown as '?',
  // so the message stays on one line and cannot steer the terminal.
  const Case cases[] = {
      {{"--geometry", "nand:512:16:16KiB:64KiB", "-e", "one.rom"},
       "--geometry describes partitions for a dry run only: give -m as well\n"},
      {{"-m", "--geometry", "nand:512:16:16KiB", "-e", "one.rom"},
       "bad --geometry 'nand:512:16:16KiB': expected TYPE:PAGE:OOB:BLOCK:SIZE, found 4 fields\n"},
      {{"-m", "--geometry", "mtd0=nand:512:16:16KiB:64KiB", "--geometry", "mtd0=nor:1:0:64KiB:64KiB", "-e", "one.rom"},
       "bad --geometry 'mtd0=nor:1:0:64KiB:64KiB': mtd0 is described twice\n"},
      {{"-m", "-e", "one.rom", "--geometry", "nand:512:16:16KiB:64KiB,bad=1\n\x1b[2J"},
       "bad --geometry 'nand:512:16:16KiB:64KiB,bad=1??[2J': bad block '1??[2J' is not an erase block number\n"},
  };
  // A refused description is a refused command line.
  const std::string try_help = "Try 'burnkit --help' for more information.\n";
  for (const Case& c : cases) {
    const RunResult r = burnkit(c.args);
    EXPECT_EQ(r.status, 2) << c.out;
    // The refusal and the hint must be the entire standard output, so no line of an installation
    // may appear between or after them.
    EXPECT_EQ(r.out, c.out + try_help);
    EXPECT_FALSE(exists("fake-mtd0-kernel")) << c.out;
  }
  std::vector<std::string> many = {"-m", "-e", "one.rom"};
  // The loop includes 32 and so gives 33 descriptions, one more than allowed. Each has its own
  // partition number, which keeps the refusal of duplicates from coming first.
  for (int n = 0; n <= 32; ++n) many.insert(many.end(), {"--geometry", "mtd" + std::to_string(n) + "=nor:1:0:1:1"});
  const RunResult r = burnkit(many);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "more than 32 --geometry descriptions\n" + try_help);
}

}  // namespace

namespace {

// --changed-only in a dry run compares with the simulation file as it
// stands, so what a re-installation would rewrite shows without a device:
// a missing file is written whole, an unchanged one not at all, a changed
// chunk alone and in place.
TEST_F(DryRun, ChangedOnlyComparesWithTheSimulationFile) {
  std::vector<uint8_t> rootfs = pattern_bytes(40000, 7);
  write_image("fw.rom", {block(ROM_BLK_TYPE_NAND_RAW, 1, "rootfs", rootfs)});
  // The first two runs use these same arguments, so a difference in their output can come only
  // from the simulation file.
  const std::vector<std::string> args = {"--changed-only", "-m", "--geometry", "nand:512:16:16KiB:64KiB,bad=1",
                                         "-e", "fw.rom"};
  // There is no simulation file yet, so all three chunks count as rewritten.
  RunResult r = burnkit(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Bad block at 4000, from 4000 will be skipped\n"
            "changed-only: kept 0 erase blocks, rewrote 3, erased 0\n"
            "installed 1 blocks, 40000 bytes in T s\n");
  std::vector<uint8_t> want = rootfs;
  want.resize(40448, 0xFF);  // the tail padded to whole 512-byte pages
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd1-rootfs")), want);

  // The image and the file now agree, so all three erase blocks are kept. The summary still says
  // 40000 bytes, because it counts the payload installed and not the bytes rewritten.
  r = burnkit(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Bad block at 4000, from 4000 will be skipped\n"
            "changed-only: kept 3 erase blocks, rewrote 0, erased 0\n"
            "installed 1 blocks, 40000 bytes in T s\n");
  // The padding has to survive as well: the kept tail is compared with its 0xFF fill included.
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd1-rootfs")), want);

  // Byte 20000 is 0x4e20 and lies in the second chunk, which covers 16384 to 32767. Image and
  // expectation get the same change, so the rest of the file must stay as it was.
  rootfs[20000] ^= 0x55;
  want[20000] ^= 0x55;
  // Building the image again under the same name gives it a header that matches the changed
  // payload.
  write_image("fw.rom", {block(ROM_BLK_TYPE_NAND_RAW, 1, "rootfs", rootfs)});
  std::vector<std::string> verbose = args;
  verbose.insert(verbose.begin(), "-V");
  r = burnkit(verbose);
  EXPECT_EQ(r.status, 0);
  // The header listing in front is cut off, since its checksums depend on the payload changed
  // above and are not what this test is about.
  const std::string out = r.out.substr(r.out.find("open mtd:"));
  // Two kinds of offset appear here. The difference is reported at 0x4e20, its place in the
  // simulation file, while the erase block named is 0x8000, because on the partition the second
  // chunk has moved past the bad block at 0x4000. The first and last chunks are kept, and the tail
  // is padded before it is compared, which gives the totals of 2 kept and 1 rewritten.
  EXPECT_EQ(out,
            "open mtd:/dev/mtd1\n"
            "info mtd:type=nand,size=65536,block=16384,page=512 ,oob=16  \n"
            "open fake:fake-mtd1-rootfs\n"
            "erase mtd:from 0x00000000 to 0x00010000...\n"
            "decode2fake: write align=16384:512\n"
            "decode: cypher(0)\n"
            "decode      :40000   ,mtd_offset:0x00000000,buf_offset:0       \n"
            "write       :16384   ,mtd_offset:0x00000000,buf_offset:0       \n"
            "changed-only: kept erase block 0x00000000, unchanged\n"
            "write       :16384   ,mtd_offset:0x00004000,buf_offset:0       \n"
            "changed-only: rewriting erase block 0x00008000, fake-mtd1-rootfs differs at 0x00004e20\n"
            "Writing data to offset 0x00004000:0x00004000,raw\n"
            "Bad block at 4000, from 4000 will be skipped\n"
            "Writing data to offset 0x00004000:0x00008000,raw\n"
            "write pad = 7232  ,align = 7680  \n"
            "changed-only: kept erase block 0x0000c000, unchanged\n"
            "decode: 40000    ?=40000    done\n"
            "blk execute:done\n"
            "changed-only: kept 2 erase blocks, rewrote 1, erased 0\n"
            "rom execute:done\n"
            "installed 1 blocks, 40000 bytes in T s\n");
  // A whole-file comparison shows that the rewrite happened in place: nothing was cut off, moved
  // or appended.
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd1-rootfs")), want);
}

}  // namespace

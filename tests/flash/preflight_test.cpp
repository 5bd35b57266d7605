// SPDX-License-Identifier: Apache-2.0
// The pre-flight over the emulated chip: where the fit lies (bad blocks,
// padding, OOB layouts, LZMA sizes), which partitions suit which blocks, -o
// ids the image does not carry, and the lock that keeps a second installer
// out. Each case runs the whole installation, so a boundary that the
// pre-flight lets through must also really go in.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>

#include "common/stream_reader.h"
#include "flash/install_image.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/preflight.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"

namespace {

class PreflightTest : public FlashTest {
 protected:
  int run(const std::vector<ImageBlock>& blocks, std::string* out) {
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
    int result = 1;
    *out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
    return result;
  }

  static bool untouched(int id) {
    const EmuPartition& p = *emu_partition(id);
    return p.erases == 0 && p.writes == 0 && p.write_oobs == 0 &&
           p.bytes(0, p.geometry.size) == bytes_of(EMU_OLD_CONTENT, p.geometry.size);
  }
};

// The last size that fits goes in whole; one byte more is refused with
// every partition as it was. 8 erase blocks of 128 KiB (2048/64 pages).
TEST_F(PreflightTest, FitAtTheBoundaryCountsBadBlocksPaddingAndOobBytes) {
  constexpr uint32_t kBlock = 128 * EMU_KIB;
  constexpr uint32_t kOobChunk = 64 * (2048 + 64);  // one erase block of pages with their OOB bytes
  struct Case {
    const char* what;
    uint32_t type;
    std::set<uint32_t> bad;
    int32_t block_align;
    uint32_t fits;  // the largest payload that goes in
    const char* refusal;  // for one byte more
  };
  const Case cases[] = {
      {"whole partition", ROM_BLK_TYPE_NAND_RAW, {}, 0, 8 * kBlock,
       "block 0 not installed: 1048577 bytes need 9 erase blocks, /dev/mtd1 has 8 good ones (0 bad)\n"},
      {"two bad blocks", ROM_BLK_TYPE_NAND_RAW, {2, 5}, 0, 6 * kBlock,
       "block 0 not installed: 786433 bytes need 7 erase blocks, /dev/mtd1 has 6 good ones (2 bad)\n"},
      {"block-align pads the tail to an erase block", ROM_BLK_TYPE_NAND_RAW, {0}, 1, 7 * kBlock,
       "block 0 not installed: 917505 bytes need 8 erase blocks, /dev/mtd1 has 7 good ones (1 bad)\n"},
      {"nand-oob counts the OOB bytes", ROM_BLK_TYPE_NAND_OOB, {7}, 0, 7 * kOobChunk,
       "block 0 not installed: 946177 bytes need 8 erase blocks, /dev/mtd1 has 7 good ones (1 bad)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.block_align = c.block_align;
    // nand-oob payloads are whole pages with their OOB bytes.
    const uint32_t more = c.type == ROM_BLK_TYPE_NAND_OOB ? 2112 : 1;
    for (uint32_t size : {c.fits, c.fits + more}) {
      emu_reset();
      emu_add_partition(1, emu_nand_2048()).bad_blocks = c.bad;
      std::string out;
      const int result = run({image_block(1, c.type, "rootfs", pattern_bytes(size, 9))}, &out);
      if (size == c.fits) {
        EXPECT_EQ(result, 0) << out;
        EXPECT_EQ(out.find("not installed"), std::string::npos) << out;  // the writer's bad-block lines only
      } else {
        EXPECT_EQ(result, BK_FAILED);
        // The nand-oob payload is a page longer: its size is shown.
        std::string want = c.refusal;
        if (more != 1) want.replace(want.find("946177"), 6, std::to_string(size));
        EXPECT_EQ(out, want);
        EXPECT_TRUE(untouched(1));
      }
    }
  }
  settings.block_align = 0;
}

// The bad-block questions of the pre-flight (those before the first erase)
// stop once enough good erase blocks for the block were found; a partition
// that two blocks name is asked in full.
TEST_F(PreflightTest, BadBlockScanStopsOnceTheBlockIsKnownToFit) {
  struct Case {
    std::set<uint32_t> bad;
    size_t size;
    int blocks;  // how many blocks name the partition
    size_t queries;
  } const cases[] = {
      {{}, 5000, 1, 1}, {{0, 1}, 5000, 1, 3}, {{}, 2 * 128 * EMU_KIB + 1, 1, 3}, {{}, 5000, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queries);
    emu_reset();
    emu_add_partition(1, emu_nand_2048()).bad_blocks = c.bad;
    std::vector<ImageBlock> blocks(size_t(c.blocks), image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(c.size)));
    // A last block for a partition that is not there: the pre-flight runs
    // whole and nothing is erased, so every question is the pre-flight's.
    blocks.push_back(image_block(9, ROM_BLK_TYPE_NAND_RAW, "absent", pattern_bytes(10)));
    std::string out;
    EXPECT_EQ(run(blocks, &out), BK_FAILED);
    EXPECT_EQ(emu_partition(1)->bad_block_queries.size(), c.queries);
    EXPECT_TRUE(untouched(1));
  }
}

// An LZMA block's decoded size is in its header: too large is refused like
// any other; an open size is known only at the end mark and left to the
// writer.
TEST_F(PreflightTest, LzmaBlocksAreMeasuredBeforeTheFirstErase) {
  const std::vector<uint8_t> plain = bytes_of(0x11, 3 * 65536);
  const std::vector<uint8_t> known = lzma_payload(plain);
  LzmaEncodeOptions open;
  open.open_size = true;
  const std::vector<uint8_t> open_size = lzma_payload(plain, open);
  ASSERT_FALSE(known.empty());
  ASSERT_FALSE(open_size.empty());

  emu_add_partition(2, emu_nor(2 * 65536, 65536, 16));
  std::string out;
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", known, ROM_BLK_CT_CYPHER1)}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: 196608 bytes do not fit /dev/mtd2 of 131072 bytes\n");
  EXPECT_TRUE(untouched(2));

  // A properties byte the decoder refuses, and a payload shorter than the
  // LZMA header, are known in advance too.
  std::vector<uint8_t> bad_props = known;
  bad_props[0] = 225;
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", bad_props, ROM_BLK_CT_CYPHER1)}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: its LZMA header cannot be decoded\n");
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", {0x5d, 0, 0}, ROM_BLK_CT_CYPHER1)}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: its LZMA header cannot be decoded\n");
  EXPECT_TRUE(untouched(2));

  // Open size: decoded once to nowhere, up to what the partition takes;
  // one that goes on past it is refused before the first erase, one that
  // fits goes in.
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", open_size, ROM_BLK_CT_CYPHER1)}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: its LZMA stream decodes to more than the 131072 bytes that /dev/mtd2 takes\n");
  EXPECT_TRUE(untouched(2));
  const std::vector<uint8_t> fitting = lzma_payload(bytes_of(0x11, 2 * 65536), open);
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", fitting, ROM_BLK_CT_CYPHER1)}, &out), BK_OK) << out;
  EXPECT_EQ(out, "");
  // A stream that fails to decode is known in advance too.
  std::vector<uint8_t> broken = open_size;
  broken.resize(broken.size() / 2);
  emu_reset();
  emu_add_partition(2, emu_nor(2 * 65536, 65536, 16));
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", broken, ROM_BLK_CT_CYPHER1)}, &out), BK_FAILED);
  // The decoder's own lines say why (one names its descriptor, which
  // depends on what the test runner left open).
  out = std::regex_replace(out, std::regex("file,Bad message,0x[0-9a-f]+,"), "file,Bad message,FD,");
  EXPECT_EQ(out,
            "decode EOF,but finished without mark!\nfailed to Decode file,Bad message,FD,1\n"
            "block 0 not installed: its LZMA stream cannot be decoded\n");
  EXPECT_TRUE(untouched(2));
}

// Which partition takes which block, by what MEMGETINFO reports.
TEST_F(PreflightTest, BlockTypeMustSuitThePartition) {
  struct Case {
    uint8_t mtd_type;
    uint32_t block_type;
    bool installs;
  };
  const Case cases[] = {
      {MTD_NANDFLASH, ROM_BLK_TYPE_NAND_RAW, true},     {MTD_NANDFLASH, ROM_BLK_TYPE_NOR_RAW, false},
      {MTD_MLCNANDFLASH, ROM_BLK_TYPE_NAND_RAW, true},  {MTD_MLCNANDFLASH, ROM_BLK_TYPE_NOR_RAW, false},
      {MTD_NORFLASH, ROM_BLK_TYPE_NOR_RAW, true},       {MTD_NORFLASH, ROM_BLK_TYPE_NAND_OOB, false},
      {MTD_RAM, ROM_BLK_TYPE_NOR_RAW, true},            {MTD_ROM, ROM_BLK_TYPE_NOR_RAW, false},
      {MTD_UBIVOLUME, ROM_BLK_TYPE_NOR_RAW, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mtd_type) + "/" + std::to_string(c.block_type));
    emu_reset();
    if (c.mtd_type == MTD_NANDFLASH) {
      emu_add_partition(4, emu_nand_2048());
    } else {
      emu_add_partition(4, emu_nor(4 * 65536, 65536, c.mtd_type == MTD_MLCNANDFLASH ? 2048 : 1, c.mtd_type));
    }
    std::string out;
    const int result = run({image_block(4, c.block_type, "part", pattern_bytes(4096, 3))}, &out);
    EXPECT_EQ(result, c.installs ? 0 : BK_FAILED) << out;
    EXPECT_EQ(out.find("does not go on /dev/mtd4") != std::string::npos, !c.installs) << out;
    if (!c.installs) {
      EXPECT_TRUE(untouched(4));
    }
  }
}

// What the NAND page writer would refuse after the erase is refused
// before it: pages it does not handle, and a nand-oob block on a chip whose
// OOB layout cannot be read (a raw block does not need it).
TEST_F(PreflightTest, NandPagesAndOobLayoutTheWriterNeeds) {
  emu_add_partition(1, emu_nand_4096());
  emu_add_partition(2, emu_nand_2048()).oob_sel_errno = EINVAL;
  std::string out;
  EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(5000))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: the NAND writer does not handle the pages of /dev/mtd1 (4096 bytes, 128 OOB bytes)\n");
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NAND_OOB, "kernel", pattern_bytes(2 * 2112))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: the OOB layout of /dev/mtd2 cannot be read,Invalid argument\n");
  EXPECT_TRUE(untouched(1) && untouched(2));
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(5000))}, &out), 0) << out;
}

// A NAND partition without bad-block information would fail its erase
// after the partitions before it were written; a failing query likewise.
TEST_F(PreflightTest, NandWithoutBadBlockAnswersIsRefusedBeforeTheFirstErase) {
  for (int error : {EOPNOTSUPP, EIO}) {
    emu_reset();
    emu_add_partition(1, emu_nor(2 * 65536, 65536, 16));
    emu_add_partition(2, emu_nand_2048()).bad_block_errno = error;
    std::string out;
    EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100)),
                   image_block(2, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(100))},
                  &out),
              BK_FAILED);
    EXPECT_EQ(out, std::string("block 1 not installed: the bad blocks of /dev/mtd2 cannot be read,") +
                       std::strerror(error) + "\n");
    EXPECT_TRUE(untouched(1) && untouched(2));
  }
}

// -o ids are compared with the image's blocks before anything is erased:
// an id that no block carries is a selection that cannot be honoured.
TEST_F(PreflightTest, SelectedIdsThatNoBlockCarriesStopTheRun) {
  for (int id : {3, 4}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
  const std::vector<ImageBlock> blocks = {image_block(3, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100)),
                                          image_block(4, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(100))};
  settings.select_count = 4;
  settings.select_ids[0] = 3;
  settings.select_ids[1] = 5;
  settings.select_ids[2] = 5;
  settings.select_ids[3] = -7;
  std::string out;
  EXPECT_EQ(run(blocks, &out), BK_FAILED);
  EXPECT_EQ(out, "-o 5: no block of the image carries this id\n-o -7: no block of the image carries this id\n");
  EXPECT_TRUE(untouched(3) && untouched(4));

  // -s does not change that: it is the command line, not a block.
  settings.skip_bad = 1;
  EXPECT_EQ(run(blocks, &out), BK_FAILED);
  EXPECT_TRUE(untouched(3) && untouched(4));

  settings.skip_bad = 0;
  settings.select_count = 1;
  EXPECT_EQ(run(blocks, &out), 0) << out;
  EXPECT_EQ(emu_partition(3)->bytes(0, 100), pattern_bytes(100));
  EXPECT_TRUE(untouched(4));
}

// The -o list holds exactly the ids given: neither the unused places after
// them (-1) nor whatever lies past the last of 32 ids selects a block, and
// the first id given is looked for like every other.
TEST_F(PreflightTest, SelectionHoldsTheIdsGivenAndNoOthers) {
  struct Case {
    const char* what;
    std::vector<int32_t> ids;
    std::vector<int32_t> blocks;  // the ids of the image's blocks, NOR for partition 3
    int result;
    const char* out;
  };
  const Case cases[] = {
      {"-o 3 on blocks 3 and -1", {3}, {3, -1}, 0, ""},
      {"-o 3 on blocks 0 and 3", {3}, {0, 3}, 0, ""},
      {"-o 3,4,5 on blocks 3, 4, 5 and -1", {3, 4, 5}, {3, 4, 5, -1}, 0, ""},
      {"32 ids, none of them 32, on blocks 3 and 32", std::vector<int32_t>(INSTALL_SELECT_MAX, 3), {3, 32}, 0, ""},
      {"-o 0 on an image without block 0", {0}, {3}, BK_FAILED, "-o 0: no block of the image carries this id\n"},
      {"-o 0,3 on an image without block 0", {0, 3}, {3}, BK_FAILED,
       "-o 0: no block of the image carries this id\n"},
      {"-o 3,0 on an image without block 0", {3, 0}, {3}, BK_FAILED,
       "-o 0: no block of the image carries this id\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu_reset();
    for (int id : {3, 4, 5}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
    std::vector<ImageBlock> blocks;
    for (int32_t id : c.blocks) blocks.push_back(image_block(id, ROM_BLK_TYPE_NOR_RAW, "part", pattern_bytes(100)));
    settings.select_ids = install_no_selection();
    std::copy(c.ids.begin(), c.ids.end(), settings.select_ids.begin());
    settings.select_count = int32_t(c.ids.size());
    std::string out;
    EXPECT_EQ(run(blocks, &out), c.result);
    EXPECT_EQ(out, c.out);
    for (int id : {3, 4, 5}) {
      const bool selected = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
      const bool carried = std::find(c.blocks.begin(), c.blocks.end(), id) != c.blocks.end();
      EXPECT_EQ(untouched(id), c.result != 0 || !selected || !carried) << id;
    }
  }
}

TEST_F(PreflightTest, VerboseRunShowsTheVerdictOfEveryBlock) {
  emu_add_partition(1, emu_nor(2 * 65536, 65536, 16));
  settings.verbose = 1;
  settings.skip_bad = 1;
  std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100)),
                                    image_block(1, ROM_BLK_TYPE_FILE, "notes", pattern_bytes(10)),
                                    image_block(9, ROM_BLK_TYPE_NOR_RAW, "gone", pattern_bytes(10))};
  std::string out;
  EXPECT_EQ(run(blocks, &out), BK_FAILED);
  EXPECT_EQ(out.rfind("pre-flight: block 0 to install\n"
                      "pre-flight: block 1 passed over\n"
                      "block 2 not installed: cannot open /dev/mtd9,No such file or directory\n"
                      "pre-flight: block 2 refused\n"
                      "pre-flight: 3 blocks, 1 to install, 1 refused\n",
                      0),
            0u)
      << out;
}

// Another installer holds a partition the image writes: refused at once,
// nothing erased anywhere, and the partition is named. The locks go with
// the run; a partition the run does not write is never locked.
TEST_F(PreflightTest, PartitionHeldByAnotherRunIsRefusedAtOnce) {
  for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
  const std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100)),
                                          image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(100))};
  const int other = mtd_platform_open("/dev/mtd2", O_RDWR, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(mtd_platform_lock(other), 0);
  std::string out;
  EXPECT_EQ(run(blocks, &out), BK_FAILED);
  EXPECT_EQ(out, "/dev/mtd2 is being installed by another burnkit run: nothing installed\n");
  EXPECT_TRUE(untouched(1) && untouched(2));
  mtd_platform_close(other);

  const int locks_before[] = {emu_partition(1)->locks, emu_partition(2)->locks};
  EXPECT_EQ(run(blocks, &out), 0) << out;
  EXPECT_EQ(emu_partition(1)->locks, locks_before[0] + 1);
  EXPECT_EQ(emu_partition(2)->locks, locks_before[1] + 1);
  EXPECT_EQ(emu_partition(3)->locks, 0);
  // Released: another descriptor can take it now.
  const int after = mtd_platform_open("/dev/mtd1", O_RDWR, 0);
  EXPECT_EQ(mtd_platform_lock(after), 0);
  mtd_platform_close(after);
}

// An unsigned stream onto real partitions takes each partition's lock when
// its block comes (the walk cannot look ahead), and holds it as a file's
// run does: a block whose partition another run holds is refused with its
// line and that partition is left untouched; once the stream runs, another
// holder is refused until the run's plan ends. The stream is read as
// standard input is, forward only.
TEST_F(PreflightTest, StreamTakesEachPartitionsLockAsItsBlockComes) {
  for (int id : {1, 2}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
  const std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100, 1)),
                                          image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(70000, 2))};
  ASSERT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
  const auto stream = [&](PreparedInstall* plan, std::string* out) {
    UniqueFd fd(::open("image.rom", O_RDONLY | O_CLOEXEC));
    StreamReader source(fd.get());
    EXPECT_TRUE(source.ready());
    int result = 1;
    *out = capture_stdout([&] {
      settings.stream = true;
      result = install_prepare("-", source, settings, plan);
      if (result == BK_OK) result = install_image("-", source, settings, plan);
    });
    return result;
  };

  const int other = mtd_platform_open("/dev/mtd2", O_RDWR, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(mtd_platform_lock(other), 0);
  std::string out;
  {
    PreparedInstall plan;
    EXPECT_EQ(stream(&plan, &out), BK_FAILED);
  }
  EXPECT_EQ(out, "/dev/mtd2 is being installed by another burnkit run: nothing installed\n");
  EXPECT_TRUE(untouched(2));
  mtd_platform_close(other);

  {
    PreparedInstall plan;
    ASSERT_EQ(stream(&plan, &out), BK_OK) << out;
    EXPECT_EQ(emu_partition(1)->bytes(0, 100), pattern_bytes(100, 1));
    EXPECT_EQ(emu_partition(2)->bytes(0, 70000), pattern_bytes(70000, 2));
    for (const char* device : {"/dev/mtd1", "/dev/mtd2"}) {
      const int second = mtd_platform_open(device, O_RDWR, 0);
      errno = 0;
      EXPECT_EQ(mtd_platform_lock(second), -1) << device << " was not held by the stream's run";
      EXPECT_EQ(errno, EWOULDBLOCK) << device;
      mtd_platform_close(second);
    }
  }
  const int after = mtd_platform_open("/dev/mtd2", O_RDWR, 0);
  EXPECT_EQ(mtd_platform_lock(after), 0) << "the lock outlived the run";
  mtd_platform_close(after);
}

// Simulation runs share the working directory: its lock keeps a second
// run from truncating the files the first one writes.
TEST_F(PreflightTest, SimulationRunHeldOffByAnotherInTheSameFolder) {
  emu_add_partition(1, emu_nor(2 * 65536, 65536, 16));
  settings.simulate = 1;
  const std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100))};
  UniqueFd folder(::open(".", O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(folder.get(), LOCK_EX | LOCK_NB), 0);
  std::string out;
  EXPECT_EQ(run(blocks, &out), BK_FAILED);
  EXPECT_EQ(out,
            "the simulation files of this folder are being written by another burnkit run: nothing installed\n");
  EXPECT_FALSE(file_exists("fake-mtd1-boot"));
  EXPECT_EQ(emu_partition(1)->locks, 0) << "a simulation run locks no device";
  folder.reset();
  EXPECT_EQ(run(blocks, &out), 0) << out;
  EXPECT_TRUE(file_exists("fake-mtd1-boot"));
}

// A partition of four 16 KiB erase blocks as the probe would report it.
PreflightPartition answered(uint8_t mtd_type, uint32_t writesize, uint32_t oobsize) {
  PreflightPartition p;
  p.probed = true;
  p.mtd_type = mtd_type;
  p.kind = mtd_kind_of_type(mtd_type);
  p.size = 4 * 16384;
  p.erasesize = 16384;
  p.writesize = writesize;
  p.oobsize = oobsize;
  return p;
}

// A stream's headers come ahead of their payloads: the record knows the
// decoded size of a type that keeps its stored length, an LZMA block's is
// open until its payload is read, and a type outside the table is refused.
TEST_F(PreflightTest, ARecordFromItsHeaderAloneKnowsWhatItsTypeTells) {
  struct Case {
    uint32_t cypher;
    uint64_t decoded_size;
    PreflightVerdict verdict;  // with every partition question answered well
  };
  const Case cases[] = {
      {ROM_BLK_CT_NONE, 700, PREFLIGHT_INSTALL},
      {ROM_BLK_CT_CYPHER3, 700, PREFLIGHT_INSTALL},
      {ROM_BLK_CT_CYPHER1, PREFLIGHT_SIZE_OPEN, PREFLIGHT_INSTALL},
      {ROM_BLK_CT_AES, 700, PREFLIGHT_INSTALL},
      {77, 700, PREFLIGHT_BAD_PAYLOAD_TYPE},
  };
  for (const Case& c : cases) {
    ImageBlock b = image_block(3, ROM_BLK_TYPE_NOR_RAW, "boot", std::vector<uint8_t>(700, 0x5a), c.cypher);
    const std::vector<uint8_t> bytes = rom_build_block(b);
    PreflightBlock block = preflight_record(0, 0, bytes.data(), RomBlockCheck{false, ROM_VERIFY_NONE});
    EXPECT_EQ(block.decoded_size, c.decoded_size) << c.cypher;
    block.partition = answered(MTD_NORFLASH, 1, 0);
    EXPECT_EQ(preflight_block_verdict(block, settings), c.verdict) << c.cypher;
  }
}

// The record-level function, as a stream's headers would feed it: the
// partition's report alone decides, without any device.
TEST_F(PreflightTest, VerdictFromARecordAlone) {
  PreflightBlock block;
  block.header.type = ROM_BLK_TYPE_NAND_RAW;
  block.header.hsize = 128;
  block.header.id = 3;
  block.header.length = 3 * 16384;
  block.decoded_size = 3 * 16384;
  block.partition = answered(MTD_NANDFLASH, 512, 16);
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_INSTALL);
  block.partition.bad_blocks = 2;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_TOO_LARGE);
  settings.option_flags = ROM_FLAG_FORCE;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_TOO_LARGE) << "force never passes the fit";
  block.decoded_size = PREFLIGHT_SIZE_OPEN;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_INSTALL);
  block.check.bad_hcrc = true;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_INSTALL) << "force passes damage";
  settings.option_flags = 0;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_BAD_HCRC);
  // The checksum comes before every field it covers: a type that one
  // flipped bit made none, an id that -o leaves out.
  block.header.type = ROM_BLK_TYPE_NONE;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_BAD_HCRC);
  block.header.type = ROM_BLK_TYPE_NAND_RAW;
  settings.select_ids[0] = 4;
  settings.select_count = 1;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_BAD_HCRC);
  block.check.bad_hcrc = false;
  EXPECT_EQ(preflight_block_verdict(block, settings), PREFLIGHT_PASSED_OVER);
}

// A signed stream's headers, given in advance, with a header size the walk
// cannot pass: nothing after it can be found, so the run ends before its
// first byte is written, whatever -s says.
TEST_F(PreflightTest, AdvanceHeadersWithAHeaderSizeTheWalkCannotPassAreRefused) {
  emu_add_partition(1, emu_nor(2 * 65536, 65536, 16));
  ImageBlock first = image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100, 1));
  ImageBlock second = image_block(1, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(100, 2));
  second.hsize = 145;
  std::vector<PreflightHeader> headers(2);
  headers[0].position = ROM_HEADER_SIZE;
  std::memcpy(headers[0].bytes, rom_build_block(first).data(), ROM_HEADER_SIZE);
  headers[1].position = ROM_HEADER_SIZE + rom_build_block(first).size();
  std::memcpy(headers[1].bytes, rom_build_block(second).data(), ROM_HEADER_SIZE);
  settings.skip_bad = true;
  settings.stream = true;
  settings.headers = &headers;
  FileReader unread(-1);  // the headers come in advance: nothing of the stream is read
  PreparedInstall prepared;
  int result = BK_OK;
  const std::string out = capture_stdout([&] { result = install_prepare("-", unread, settings, &prepared); });
  EXPECT_EQ(result, BK_FAILED);
  EXPECT_EQ(out, "suck ,invalid blk header size,145\n");
  EXPECT_FALSE(prepared.ready);
  EXPECT_TRUE(untouched(1));
}

}  // namespace

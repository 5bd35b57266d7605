// SPDX-License-Identifier: Apache-2.0
// --changed-only: an erase block is erased and programmed only when what it
// holds differs from what the installation would leave there. The oracle
// of every case is the full installation of the same block on a chip in
// the same state: the partition must end up exactly as that one does,
// while the emulated chip's counters show what was spared.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "flash/install_block.h"
#include "flash/install_image.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/temp_file.h"
#include "tests/support/image_file.h"

namespace {

constexpr uint32_t kBlock = 128 * EMU_KIB;  // erase block of the 2048/64 chip
constexpr uint32_t kPage = 2048;
constexpr uint32_t kOobPage = 2048 + 64;

struct Chip {
  EmuGeometry geometry;
  std::set<uint32_t> bad_blocks;
};

struct Contents {
  std::vector<uint8_t> data;
  std::vector<uint8_t> oob;
  std::set<uint32_t> bad_blocks;
  bool operator==(const Contents&) const = default;
};

Contents contents_of(const EmuPartition& p) { return {p.data, p.oob, p.bad_blocks}; }

void zero_counters(EmuPartition& p) {
  p.erase_blocks = p.page_programs = p.page_reads = 0;
  p.write_oobs = p.writes = 0;
  p.erased.clear();
  p.events.clear();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ChangedOnlyTest : public FlashTest {
 protected:
  int32_t install(const ImageBlock& block, bool changed_only, std::string* out,
                  FlashChangedTally* tally = nullptr) {
    OpenedBlock opened = open_block(block);
    InstallPlan s = settings;
    s.changed_only = changed_only;
    int32_t result = 1;
    *out = capture_stdout([&] {
      result = install_block(FlashBlock{opened.header, PlainImage(opened.fd.get()), static_cast<int32_t>(opened.header.hsize)}, s,
                             tally);
    });
    return result;
  }

  EmuPartition& fresh(const Chip& chip, int number = 3) {
    emu_reset();
    EmuPartition& p = emu_add_partition(number, chip.geometry);
    p.bad_blocks = chip.bad_blocks;
    return p;
  }

  // The partition after a full installation of block on a chip that held
  // before (installed fully first, when given).
  Contents full_install(const Chip& chip, const ImageBlock* before, const ImageBlock& block,
                        std::string* out = nullptr) {
    EmuPartition& p = fresh(chip);
    std::string ignored;
    if (before != nullptr) {
      EXPECT_GE(install(*before, false, &ignored), 0);
    }
    EXPECT_GE(install(block, false, out != nullptr ? out : &ignored), 0);
    return contents_of(p);
  }
};

// The same chunk mapping as the writer's for every layout and device: a
// re-installation of what the partition holds erases nothing, programs
// nothing, prints what the full run prints (the bad-block lines) and
// leaves every byte as it was.
TEST_F(ChangedOnlyTest, UnchangedImageErasesAndProgramsNothing) {
  struct Case {
    const char* what;
    Chip chip;
    uint32_t type;
    uint32_t cypher;
    std::vector<uint8_t> plain;
    int32_t kept;  // every good erase block of the partition
  };
  const Case cases[] = {
      {"nand-raw 2048/64, tail of 19 pages", {emu_nand_2048(), {}}, ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE,
       pattern_bytes(300000, 1), 8},
      {"nand-raw over a bad block in the middle", {emu_nand_2048(), {1}}, ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER3,
       pattern_bytes(300000, 2), 7},
      {"nand-oob 2048/64", {emu_nand_2048(), {}}, ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE,
       pattern_bytes(70 * kOobPage, 3), 8},
      {"nand-oob 512/16 over a bad first block", {emu_nand_512(), {0}}, ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE,
       pattern_bytes(40 * 528, 4), 7},
      {"nand-oob 256/8, two free regions", {emu_nand_256(), {}}, ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_CYPHER1,
       pattern_bytes(20 * 264, 5), 8},
      {"nor-raw on NOR, writesize 16", {emu_nor(4 * 65536, 65536, 16), {}}, ROM_BLK_TYPE_NOR_RAW, ROM_BLK_CT_CYPHER4,
       pattern_bytes(150000, 6), 4},
      {"nor-raw on mtdram", {emu_ram(), {}}, ROM_BLK_TYPE_NOR_RAW, ROM_BLK_CT_NONE, pattern_bytes(100001, 7), 16},
      {"an empty payload", {emu_nand_2048(), {2}}, ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, {}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> stored =
        c.cypher == ROM_BLK_CT_CYPHER1 ? lzma_payload(c.plain) : scrambled(c.plain, c.cypher);
    const ImageBlock block = image_block(3, c.type, "kernel", stored, c.cypher);
    EmuPartition& p = fresh(c.chip);
    std::string full_out;
    ASSERT_EQ(install(block, false, &full_out), int32_t(c.plain.size()));
    const Contents installed = contents_of(p);
    zero_counters(p);

    std::string out;
    FlashChangedTally tally;
    EXPECT_EQ(install(block, true, &out, &tally), int32_t(c.plain.size()));
    EXPECT_EQ(out, full_out);
    EXPECT_EQ(p.erase_blocks, 0u);
    EXPECT_EQ(p.page_programs, 0u);
    EXPECT_EQ(p.write_oobs, 0);
    EXPECT_EQ(contents_of(p), installed);
    EXPECT_EQ(tally.kept, c.kept);
    EXPECT_EQ(tally.rewritten, 0);
    EXPECT_EQ(tally.erased, 0);
  }
}

// One differing byte rewrites exactly the erase block it lands in, as the
// writer maps chunks to good blocks; the partition then equals a full
// installation of the new block.
TEST_F(ChangedOnlyTest, OneChangedPageRewritesExactlyItsEraseBlock) {
  struct Case {
    const char* what;
    Chip chip;
    uint32_t changed_byte;  // in the payload
    uint32_t rewritten_block;
    uint64_t programs;  // pages of data in that block
  };
  const Case cases[] = {
      {"a page in the middle of a full chunk", {emu_nand_2048(), {}}, kBlock + 5 * kPage + 17, kBlock, 64},
      {"a page of the padded tail", {emu_nand_2048(), {}}, 2 * kBlock + 3 * kPage, 2 * kBlock, 19},
      {"the chunk after a bad block in the middle", {emu_nand_2048(), {1}}, kBlock + 1, 2 * kBlock, 64},
      {"the first chunk, before the bad block", {emu_nand_2048(), {1}}, 0, 0, 64},
  };
  const std::vector<uint8_t> old_payload = pattern_bytes(300000, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> new_payload = old_payload;
    new_payload[c.changed_byte] ^= 0x40;
    const ImageBlock before = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", old_payload);
    const ImageBlock after = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", new_payload);
    std::string full_out;
    const Contents expected = full_install(c.chip, &before, after, &full_out);

    EmuPartition& p = fresh(c.chip);
    std::string out;
    ASSERT_EQ(install(before, false, &out), int32_t(old_payload.size()));
    zero_counters(p);
    FlashChangedTally tally;
    EXPECT_EQ(install(after, true, &out, &tally), int32_t(new_payload.size()));
    EXPECT_EQ(out, full_out) << "the bad-block lines, once each, as in the full run";
    EXPECT_EQ(p.erased, std::vector<uint32_t>{c.rewritten_block});
    EXPECT_EQ(p.page_programs, c.programs);
    EXPECT_EQ(contents_of(p), expected);
    EXPECT_EQ(tally.rewritten, 1);
    EXPECT_EQ(tally.erased, 0);
  }
}

// In the OOB layout the free OOB bytes the writer places are part of what
// must be there: one that differs, in the image or on the chip, rewrites
// its erase block. The input's bytes at the driver's ECC positions are
// never placed, and the chip's ECC bytes are the driver's: neither counts.
TEST_F(ChangedOnlyTest, FreeOobBytesThatDifferRewriteTheirBlock) {
  const Chip chip{emu_nand_2048(), {}};
  const std::vector<uint8_t> old_payload = pattern_bytes(70 * kOobPage, 12);
  const uint32_t oob_of_page_3 = 3 * kOobPage + kPage;  // in the payload
  struct Case {
    const char* what;
    int64_t payload_byte;  // flipped in the new image, or -1
    int64_t chip_oob_byte;  // flipped on the chip before the run (OOB bytes counted over all pages), or -1
    std::vector<uint32_t> erased;
  };
  const Case cases[] = {
      {"a free byte of page 3 in the image", oob_of_page_3 + 2, -1, {0}},
      {"the last free byte of page 67 in the image", 67 * kOobPage + kPage + 39, -1, {kBlock}},
      {"an ECC position in the image", oob_of_page_3 + 50, -1, {}},
      {"a free byte of page 65 on the chip", -1, 65 * 64 + 10, {kBlock}},
      {"an ECC byte on the chip", -1, 65 * 64 + 45, {}},
      {"a free byte of a page past the data on the chip", -1, 100 * 64 + 2, {kBlock}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> new_payload = old_payload;
    if (c.payload_byte >= 0) new_payload[size_t(c.payload_byte)] ^= 0x01;
    const ImageBlock before = image_block(3, ROM_BLK_TYPE_NAND_OOB, "spl", old_payload);
    const ImageBlock after = image_block(3, ROM_BLK_TYPE_NAND_OOB, "spl", new_payload);

    EmuPartition& p = fresh(chip);
    std::string out;
    ASSERT_GE(install(before, false, &out), 0);
    if (c.chip_oob_byte >= 0) p.oob[size_t(c.chip_oob_byte)] ^= 0x01;
    const Contents damaged = contents_of(p);
    zero_counters(p);
    EXPECT_EQ(install(after, true, &out), int32_t(new_payload.size()));
    EXPECT_EQ(p.erased, c.erased);
    if (!c.erased.empty()) {
      // What a full installation over the same chip would leave.
      const std::vector<uint8_t> data = p.data, oob = p.oob;
      EmuPartition& full = fresh(chip);
      full.data = damaged.data;
      full.oob = damaged.oob;
      ASSERT_GE(install(after, false, &out), 0);
      EXPECT_EQ(data, full.data);
      EXPECT_EQ(oob, full.oob);
    }
  }
}

// A page whose read the driver counts as an uncorrectable ECC failure
// makes its block changed even when the bytes handed over look right; so
// does a block whose statistics cannot be read.
TEST_F(ChangedOnlyTest, GravePageAndUnreadableStatisticsCountAsChanged) {
  const Chip chip{emu_nand_2048(), {}};
  const std::vector<uint8_t> payload = pattern_bytes(300000, 13);
  const ImageBlock block = image_block(3, ROM_BLK_TYPE_NAND_RAW, "rootfs", payload);
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the grave page reads back damaged" : "the grave page reads back right");
    EmuPartition& p = fresh(chip);
    std::string out;
    ASSERT_GE(install(block, false, &out), 0);
    zero_counters(p);
    p.grave_pages[kBlock / kPage + 7] = 0;
    p.grave_damages_data = damaged;
    settings.verbose = 1;
    FlashChangedTally tally;
    EXPECT_EQ(install(block, true, &out, &tally), int32_t(payload.size()));
    settings.verbose = 0;
    EXPECT_EQ(p.erased, std::vector<uint32_t>{kBlock});
    EXPECT_EQ(tally.rewritten, 1);
    EXPECT_NE(out.find("changed-only: rewriting erase block 0x00020000, uncorrectable ECC error\n"), std::string::npos)
        << out;
  }

  EmuPartition& p = fresh(chip);
  std::string out;
  ASSERT_GE(install(block, false, &out), 0);
  zero_counters(p);
  p.ecc_stats_errno = ENOTTY;
  FlashChangedTally tally;
  EXPECT_EQ(install(block, true, &out, &tally), int32_t(payload.size()));
  EXPECT_EQ(tally.rewritten, 3);
  EXPECT_EQ(tally.kept, 0);
  EXPECT_EQ(tally.erased, 5) << "nothing that cannot be vouched for counts as erased";
  EXPECT_EQ(p.erase_blocks, 8u);
}

// The erase blocks that the data do not reach end up erased, as the erase
// of the whole partition leaves them: those holding something are erased,
// those already erased are left alone.
TEST_F(ChangedOnlyTest, BlocksPastTheDataAreErasedOnlyWhenTheyHoldSomething) {
  const Chip chip{emu_nand_2048(), {4}};
  const ImageBlock big = image_block(3, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(5 * kBlock + 100, 14));
  const ImageBlock small = image_block(3, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(kBlock + 100, 14));
  const Contents expected = full_install(chip, &big, small);

  EmuPartition& p = fresh(chip);
  std::string out;
  ASSERT_GE(install(big, false, &out), 0);  // blocks 0..3 and 5..6 hold data, 7 is erased
  zero_counters(p);
  FlashChangedTally tally;
  EXPECT_EQ(install(small, true, &out, &tally), int32_t(kBlock + 100));
  EXPECT_EQ(out, "");
  EXPECT_EQ(contents_of(p), expected);
  // Block 1 held a full chunk where the new tail leaves one page and 63
  // erased ones: rewritten. 2, 3, 5 and 6 erased, 0 and 7 kept.
  EXPECT_EQ(p.erased, (std::vector<uint32_t>{kBlock, 2 * kBlock, 3 * kBlock, 5 * kBlock, 6 * kBlock}));
  EXPECT_EQ(tally.kept, 2);
  EXPECT_EQ(tally.rewritten, 1);
  EXPECT_EQ(tally.erased, 4);

  // A page programmed with 0xFF data still carries what the program left
  // in its OOB area: that block is not taken as erased.
  zero_counters(p);
  p.oob[size_t(7 * 64 + 3) * 64 + 50] = 0x3C;
  EXPECT_EQ(install(small, true, &out, &tally), int32_t(kBlock + 100));
  EXPECT_EQ(p.erased, std::vector<uint32_t>{7 * kBlock});
}

// A single programmed bit is not erased: an erase block whose first byte
// reads 0xFE and every other one 0xFF differs from the erased block the
// installation leaves there, wherever that byte lies: past the tail in the
// tail's own page or in a page after it, in the first erase block past the
// data or in its first OOB area, on NAND as on NOR. Each is rewritten (or
// erased) and the partition then equals a full installation.
TEST_F(ChangedOnlyTest, OneProgrammedBitIsNotTakenForErased) {
  const Chip nand{emu_nand_2048(), {}};
  const Chip nor{emu_nor(4 * 65536, 65536, 16), {}};
  constexpr uint32_t kNandTail = 300000 - 2 * kBlock;  // 18 pages and 992 bytes in block 2
  constexpr uint32_t kNorTail = 150000 - 2 * 65536;    // in NOR block 2
  struct Case {
    const char* what;
    const Chip& chip;
    uint32_t type;
    uint32_t length;
    bool in_oob;  // the byte counts over all OOB bytes, else over the data
    uint32_t byte;
    uint32_t erased;  // the one erase block that must be erased
  };
  const Case cases[] = {
      {"NAND: the first padding byte of the tail's page", nand, ROM_BLK_TYPE_NAND_RAW, 300000, false,
       2 * kBlock + kNandTail, 2 * kBlock},
      {"NAND: the first byte of the page after the tail", nand, ROM_BLK_TYPE_NAND_RAW, 300000, false,
       2 * kBlock + 19 * kPage, 2 * kBlock},
      {"NAND: the first byte of the first erase block past the data", nand, ROM_BLK_TYPE_NAND_RAW, 300000, false,
       3 * kBlock, 3 * kBlock},
      {"NAND: the first OOB byte of the first erase block past the data", nand, ROM_BLK_TYPE_NAND_RAW, 300000, true,
       3 * (kBlock / kPage) * 64, 3 * kBlock},
      {"NOR: the first byte after the tail", nor, ROM_BLK_TYPE_NOR_RAW, 150000, false, 2 * 65536 + kNorTail,
       2 * 65536},
      {"NOR: the first byte of the first erase block past the data", nor, ROM_BLK_TYPE_NOR_RAW, 150000, false,
       3 * 65536, 3 * 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageBlock block = image_block(3, c.type, "kernel", pattern_bytes(c.length, 22));
    const Contents expected = full_install(c.chip, nullptr, block);
    EmuPartition& p = fresh(c.chip);
    std::string out;
    ASSERT_EQ(install(block, false, &out), int32_t(c.length));
    std::vector<uint8_t>& cells = c.in_oob ? p.oob : p.data;
    ASSERT_EQ(cells[c.byte], 0xFF);
    cells[c.byte] = 0xFE;
    zero_counters(p);
    EXPECT_EQ(install(block, true, &out), int32_t(c.length));
    EXPECT_EQ(p.erased, std::vector<uint32_t>{c.erased});
    EXPECT_TRUE(contents_of(p) == expected) << "not as a full installation leaves it";
  }
}

// A read may return fewer bytes than asked for; the comparison reads on
// from where the short read ended, so an unchanged block is still kept, on
// the device as in the simulation file.
TEST_F(ChangedOnlyTest, ShortReadsStillFindAnUnchangedBlockUnchanged) {
  struct Case {
    const char* what;
    Chip chip;
    uint32_t type;
    bool simulate;
    uint32_t length;
    int32_t kept;
  };
  const Case cases[] = {
      {"NAND device", {emu_nand_2048(), {}}, ROM_BLK_TYPE_NAND_RAW, false, 300000, 8},
      {"NOR device", {emu_nor(4 * 65536, 65536, 16), {}}, ROM_BLK_TYPE_NOR_RAW, false, 150000, 4},
      {"NAND simulation file", {emu_nand_2048(), {}}, ROM_BLK_TYPE_NAND_RAW, true, 300000, 3},
      {"NAND-OOB simulation file", {emu_nand_2048(), {}}, ROM_BLK_TYPE_NAND_OOB, true, 150 * kOobPage, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.simulate = c.simulate;
    const ImageBlock block = image_block(3, c.type, "kernel", pattern_bytes(c.length, 23));
    EmuPartition& p = fresh(c.chip);
    std::string full_out;
    ASSERT_EQ(install(block, false, &full_out), int32_t(c.length));
    const Contents installed = contents_of(p);
    const std::string file = c.simulate ? read_file("fake-mtd3-kernel") : "";
    zero_counters(p);
    // The first read of the comparison returns 1000 bytes.
    EmuReadFault& fault = c.simulate ? emu_file_read_fault() : p.read_fault;
    fault = EmuReadFault{c.simulate ? emu_file_reads() : p.reads, 0, 1000};
    const int writes = emu_file_writes();
    std::string out;
    FlashChangedTally tally;
    EXPECT_EQ(install(block, true, &out, &tally), int32_t(c.length));
    EXPECT_EQ(out, full_out);
    EXPECT_EQ(tally.kept, c.kept);
    EXPECT_EQ(tally.rewritten, 0);
    EXPECT_EQ(p.erase_blocks + p.page_programs, 0u);
    EXPECT_EQ(emu_file_writes(), writes);
    EXPECT_TRUE(contents_of(p) == installed);
    if (c.simulate) {
      EXPECT_EQ(read_file("fake-mtd3-kernel"), file);
    }
  }
}

// On a device whose erase of a changed block fails, the run fails as the
// full installation's erase does; with --markbad the block is marked bad
// and the chunk goes to the next good block, erased first, where the full
// installation would have put it too.
TEST_F(ChangedOnlyTest, FailedEraseOfAChangedBlock) {
  const Chip chip{emu_nand_2048(), {}};
  const std::vector<uint8_t> old_payload = pattern_bytes(300000, 15);
  std::vector<uint8_t> new_payload = old_payload;
  new_payload[kBlock + 99] ^= 0x10;
  const ImageBlock before = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", old_payload);
  const ImageBlock after = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", new_payload);

  EmuPartition& p = fresh(chip);
  std::string out;
  ASSERT_GE(install(before, false, &out), 0);
  p.erase_fail_block = 1;
  EXPECT_EQ(install(after, true, &out), -14);
  EXPECT_EQ(out,
            "MTD Erase failure: Input/output error\n"
            "failed to mtd write,Input/output error\n"
            "failed to decode by cypher(0)!\n"
            "failed to decode,Input/output error,/dev/mtd3\n");
  EXPECT_EQ(p.bad_blocks.size(), 0u);

  settings.mark_bad = 1;
  std::string full_out;
  EmuPartition& full = fresh(chip);
  ASSERT_GE(install(before, false, &out), 0);
  full.erase_fail_block = 1;
  ASSERT_GE(install(after, false, &full_out), 0);
  const Contents expected = contents_of(full);

  EmuPartition& q = fresh(chip);
  ASSERT_GE(install(before, false, &out), 0);
  q.erase_fail_block = 1;
  EXPECT_EQ(install(after, true, &out), int32_t(new_payload.size()));
  EXPECT_EQ(out,
            "MTD Erase failure: Input/output error\n"
            "Marked bad block at 0x00020000 after its erase failed\n"
            "Bad block at 20000, from 20000 will be skipped\n");
  EXPECT_EQ(out, full_out);
  EXPECT_EQ(contents_of(q), expected);
  EXPECT_EQ(q.bad_blocks, std::set<uint32_t>{1});
}

// With --readback, a rewritten block is read back as ever (a stuck bit
// there fails the block); a kept block was read once, by the comparison.
TEST_F(ChangedOnlyTest, ReadbackChecksWhatWasRewritten) {
  const Chip chip{emu_nand_2048(), {}};
  const std::vector<uint8_t> old_payload = pattern_bytes(300000, 16);
  std::vector<uint8_t> new_payload = old_payload;
  new_payload[kBlock + 0x1234] = 0xFF;
  const ImageBlock before = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", old_payload);
  const ImageBlock after = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", new_payload);

  EmuPartition& p = fresh(chip);
  std::string out;
  ASSERT_GE(install(before, false, &out), 0);
  zero_counters(p);
  settings.readback = 1;
  EXPECT_EQ(install(after, true, &out), int32_t(new_payload.size()));
  EXPECT_EQ(out, "");
  // The data blocks 0..2 read once to compare, block 1 once more back;
  // the erased blocks 3..7 read with their OOB areas, page by page.
  EXPECT_EQ(p.page_reads, 3 * 64u + 64u + 5 * 128u);

  p.stuck_data = {kBlock + 0x1234, 0, 0};
  new_payload[kBlock + 0x1234] = 0x01;
  const ImageBlock stuck = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", new_payload);
  EXPECT_EQ(install(stuck, true, &out), -14);
  EXPECT_EQ(out,
            "read back differs,/dev/mtd3,block kernel,offset 0x00021234,wrote 0x01,read 0x00\n"
            "failed to decode by cypher(0)!\n"
            "failed to decode,Input/output error,/dev/mtd3\n");
}

// In discard mode the comparison only counts: nothing is erased or
// written, not even the blocks that differ.
TEST_F(ChangedOnlyTest, DiscardModeCountsAndChangesNothing) {
  const Chip chip{emu_nand_2048(), {1}};
  const std::vector<uint8_t> old_payload = pattern_bytes(300000, 17);
  std::vector<uint8_t> new_payload = old_payload;
  new_payload[2 * kBlock + 5] ^= 1;
  EmuPartition& p = fresh(chip);
  std::string out;
  ASSERT_GE(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", old_payload), false, &out), 0);
  const Contents installed = contents_of(p);
  zero_counters(p);
  settings.discard = 1;
  FlashChangedTally tally;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", new_payload), true, &out, &tally),
            int32_t(new_payload.size()));
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.erase_blocks, 0u);
  EXPECT_EQ(p.page_programs, 0u);
  EXPECT_EQ(contents_of(p), installed);
  EXPECT_EQ(tally.kept, 2);
  EXPECT_EQ(tally.rewritten, 1);
}

// A simulation run compares with the simulation file as it stands: an
// unchanged block writes nothing into it, a changed chunk is rewritten in
// place, and the file ends where the data end. The device is only asked
// for its geometry and bad blocks.
TEST_F(ChangedOnlyTest, SimulationFileIsComparedAndRewrittenInPlace) {
  settings.simulate = 1;
  for (uint32_t type : {ROM_BLK_TYPE_NAND_RAW, ROM_BLK_TYPE_NAND_OOB}) {
    SCOPED_TRACE(type);
    const Chip chip{emu_nand_2048(), {1}};
    const uint32_t unit = type == ROM_BLK_TYPE_NAND_OOB ? kOobPage : kPage;
    const std::vector<uint8_t> long_payload = pattern_bytes(150 * unit, 18);
    const std::vector<uint8_t> old_payload(long_payload.begin(), long_payload.begin() + 100 * unit);
    std::vector<uint8_t> new_payload = old_payload;
    new_payload[70 * unit + 3] ^= 0x80;
    const ImageBlock longer = image_block(3, type, "kernel", long_payload);
    const ImageBlock before = image_block(3, type, "kernel", old_payload);
    const ImageBlock after = image_block(3, type, "kernel", new_payload);
    std::string full_out;
    fresh(chip);
    ASSERT_GE(install(after, false, &full_out), 0);
    const std::string expected = read_file("fake-mtd3-kernel");

    EmuPartition& p = fresh(chip);
    std::string out;
    ASSERT_GE(install(before, false, &out), 0);
    const std::string installed = read_file("fake-mtd3-kernel");
    int writes = emu_file_writes();
    EXPECT_EQ(install(before, true, &out), int32_t(old_payload.size()));
    EXPECT_EQ(out, full_out);
    EXPECT_EQ(emu_file_writes(), writes) << "an unchanged block writes nothing into the file";
    EXPECT_EQ(read_file("fake-mtd3-kernel"), installed);

    writes = emu_file_writes();
    FlashChangedTally tally;
    EXPECT_EQ(install(after, true, &out, &tally), int32_t(new_payload.size()));
    EXPECT_EQ(read_file("fake-mtd3-kernel"), expected);
    EXPECT_EQ(tally.kept, 1);
    EXPECT_EQ(tally.rewritten, 1);
    // The second chunk: 36 pages, each one write (two in the OOB layout).
    EXPECT_EQ(emu_file_writes() - writes, type == ROM_BLK_TYPE_NAND_OOB ? 72 : 36);

    ASSERT_GE(install(longer, false, &out), 0);
    EXPECT_EQ(install(after, true, &out), int32_t(new_payload.size()));
    EXPECT_EQ(read_file("fake-mtd3-kernel"), expected) << "cut where the data end";
    EXPECT_EQ(p.erase_blocks + p.page_programs + p.page_reads, 0u);
  }
}

// Whatever a hostile working directory puts under the simulation file's
// name is not written through: a link to another file, a second name of
// another file, a FIFO (which would also hang a read). The file is
// replaced as a plain simulation run replaces it.
TEST_F(ChangedOnlyTest, SimulationFileIsNeverWrittenThroughALink) {
  settings.simulate = 1;
  const Chip chip{emu_nand_2048(), {}};
  const ImageBlock block = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(kBlock + 10, 19));
  std::string expected_out;
  fresh(chip);
  ASSERT_GE(install(block, false, &expected_out), 0);
  const std::string expected = read_file("fake-mtd3-kernel");

  const std::string victim_text = "must stay as it is";
  const std::string victim = dir.file("victim");
  for (const char* kind : {"symlink", "hardlink", "fifo"}) {
    SCOPED_TRACE(kind);
    ::unlink("fake-mtd3-kernel");
    ASSERT_TRUE(rom_write_file(victim, std::vector<uint8_t>(victim_text.begin(), victim_text.end())));
    const std::string k = kind;
    const int made = k == "symlink"  ? ::symlink(victim.c_str(), "fake-mtd3-kernel")
                     : k == "hardlink" ? ::link(victim.c_str(), "fake-mtd3-kernel")
                                       : ::mkfifo("fake-mtd3-kernel", 0600);
    ASSERT_EQ(made, 0);
    fresh(chip);
    std::string out;
    EXPECT_EQ(install(block, true, &out), int32_t(kBlock + 10));
    EXPECT_EQ(out, expected_out);
    EXPECT_EQ(read_file(victim), victim_text);
    struct stat st;
    ASSERT_EQ(::lstat("fake-mtd3-kernel", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file("fake-mtd3-kernel"), expected);
  }
}

// The run's summary: what was kept, rewritten and erased over every block
// of the image, also when the run fails.
TEST_F(ChangedOnlyTest, InstallationPrintsWhatItKept) {
  const std::vector<uint8_t> kernel = pattern_bytes(300000, 20);
  const std::vector<uint8_t> boot = pattern_bytes(70000, 21);
  const std::string path = dir.file("two.rom");
  ASSERT_TRUE(rom_write_file(path, rom_build_image({}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", kernel),
                                                        image_block(4, ROM_BLK_TYPE_NOR_RAW, "boot", boot)})));
  emu_add_partition(3, emu_nand_2048()).bad_blocks = {6};
  emu_add_partition(4, emu_ram(256 * EMU_KIB));
  InstallPlan s = settings;
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(on_image_file(path, [&](ImageReader& r) { return install_image(path.c_str(), r, s); }), 0); }), "");
  s.changed_only = 1;
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(on_image_file(path, [&](ImageReader& r) { return install_image(path.c_str(), r, s); }), 0); }),
            "changed-only: kept 11 erase blocks, rewrote 0, erased 0\n");
  emu_partition(4)->data[65536 + 7] = 0;
  emu_partition(4)->data[3 * 65536] = 0;
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(on_image_file(path, [&](ImageReader& r) { return install_image(path.c_str(), r, s); }), 0); }),
            "changed-only: kept 9 erase blocks, rewrote 1, erased 1\n");
  // An unreadable geometry is refused before anything is installed: no
  // block was looked at, so there is no summary either.
  emu_partition(4)->get_info_errno = EIO;
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(on_image_file(path, [&](ImageReader& r) { return install_image(path.c_str(), r, s); }), -14); }),
            "block 1 not installed: the geometry of /dev/mtd4 cannot be read\n");
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// A block's stored bytes read back from the partition it was installed
// into: byte for byte what the image stores, for any range (across erase
// blocks, 64 KiB pieces, scrambler periods, a bad block the writer passed
// over and the payload's tail), and nothing for what cannot be given back.
#include "flash/flash_stored.h"

#include "flash/install_block.h"
#include "flash/mtd/mtd_platform.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/temp_file.h"

namespace {

constexpr uint32_t kBlock = 128 * EMU_KIB;

class StoredTest : public FlashTest {
 protected:
  // Installs block into mtd3 and returns the reader of its stored bytes;
  // *fd holds the partition (or the simulation file) open.
  FlashStored install(const ImageBlock& block, UniqueFd* fd) {
    OpenedBlock opened = open_block(block);
    std::string out = capture_stdout([&] {
      PlainImage image(opened.fd.get());
      EXPECT_GE(install_block(FlashBlock{opened.header, image, static_cast<int32_t>(opened.header.hsize)}, settings),
                0);
    });
    FlashStored s;
    s.cypher = block.cypher;
    s.type = block.type;
    s.length = uint32_t(block.payload.size());
    if (settings.simulate) {
      fd->reset(::open(("fake-mtd3-" + block.name).c_str(), O_RDONLY | O_CLOEXEC));
      s.output = fd->get();
    } else {
      fd->reset(mtd_platform_open("/dev/mtd3", O_RDONLY, 0));
      s.device = fd->get();
      s.kind = block.type == ROM_BLK_TYPE_NOR_RAW ? MTD_KIND_PLAIN : MTD_KIND_NAND;
      s.erasesize = block.type == ROM_BLK_TYPE_NOR_RAW ? 64 * EMU_KIB : kBlock;
    }
    return s;
  }
  void close(UniqueFd* fd) {
    if (!settings.simulate && fd->valid()) mtd_platform_close(fd->release());
  }
};

TEST_F(StoredTest, GivesBackWhatTheImageStoresForAnyRange) {
  const uint32_t length = 3 * kBlock + 5000;  // four erase blocks, the last one short
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t cypher;
    bool simulate;
  } const cases[] = {
      {"plain NAND over a bad block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, false},
      {"cypher3 NAND over a bad block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER3, false},
      {"cypher4 NAND over a bad block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER4, false},
      {"cypher4 NOR", ROM_BLK_TYPE_NOR_RAW, ROM_BLK_CT_CYPHER4, false},
      {"cypher3 in a simulation file", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER3, true},
  };
  // Ranges that start and end off every grid there is, and the tail.
  const std::pair<uint64_t, size_t> ranges[] = {
      {0, 1},      {0, 65536},         {65536 - 7, 20},         {100, 200000},
      {kBlock - 3, 9}, {2 * kBlock - 31, 100}, {length - 45, 45}, {length - 1, 1},
      {0, length},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu_reset();
    if (c.type == ROM_BLK_TYPE_NOR_RAW) {
      emu_add_partition(3, emu_nor(1 * EMU_MIB, 64 * EMU_KIB));
    } else {
      emu_add_partition(3, emu_nand_2048()).bad_blocks = {1};
    }
    settings.simulate = c.simulate;
    const std::vector<uint8_t> data = pattern_bytes(length, 9);
    ImageBlock block = image_block(3, c.type, "kernel", c.cypher == ROM_BLK_CT_NONE ? data : scrambled(data, c.cypher),
                                   c.cypher);
    UniqueFd fd;
    FlashStored s = install(block, &fd);
    for (const auto& [offset, n] : ranges) {
      std::vector<uint8_t> got(n);
      ASSERT_TRUE(flash_stored_read(&s, offset, got.data(), n)) << offset << "+" << n;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), block.payload.begin() + offset)) << offset << "+" << n;
    }
    std::vector<uint8_t> one(2);
    EXPECT_FALSE(flash_stored_read(&s, length - 1, one.data(), 2));  // past the payload
    close(&fd);
  }
}

TEST_F(StoredTest, WhatThePartitionCannotGiveBackIsRefused) {
  EXPECT_TRUE(flash_stored_possible(ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER3));
  EXPECT_TRUE(flash_stored_possible(ROM_BLK_TYPE_NOR_RAW, ROM_BLK_CT_NONE));
  EXPECT_FALSE(flash_stored_possible(ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER1));  // the stream is gone
  EXPECT_FALSE(flash_stored_possible(ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE));     // OOB bytes interleaved
  EXPECT_FALSE(flash_stored_possible(ROM_BLK_TYPE_BIN, ROM_BLK_CT_NONE));
  EXPECT_FALSE(flash_stored_possible(ROM_BLK_TYPE_NAND_RAW, 77));
  // A partition whose bad-block query fails gives nothing.
  emu_add_partition(3, emu_nand_2048()).bad_block_errno = EIO;
  UniqueFd fd(mtd_platform_open("/dev/mtd3", O_RDONLY, 0));
  FlashStored s;
  s.device = fd.get();
  s.kind = MTD_KIND_NAND;
  s.erasesize = kBlock;
  s.length = 100;
  uint8_t out[10];
  EXPECT_FALSE(flash_stored_read(&s, 0, out, sizeof out));
  mtd_platform_close(fd.release());
}

}  // namespace

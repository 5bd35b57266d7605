// SPDX-License-Identifier: Apache-2.0
// Erasing a partition: bad blocks skipped, missing bad-block information,
// single erase failures, and the progress text.
#include "flash/mtd/mtd_erase.h"
#include "flash/mtd/mtd_platform.h"
#include "tests/flash/flash_fixture.h"

namespace {

class EraseTest : public FlashTest {
 protected:
  // Opens /dev/mtd<number>, erases [start, end) and closes it again.
  int erase(int number, uint32_t start, uint32_t end, int32_t verbose, std::string* out) {
    const int fd = mtd_platform_open(("/dev/mtd" + std::to_string(number)).c_str(), O_RDWR, 0);
    int result = 1;
    *out = capture_stdout([&] { result = mtd_erase(fd, start, end, verbose); });
    mtd_platform_close(fd);
    return result;
  }
};

std::vector<uint32_t> block_offsets(std::initializer_list<uint32_t> blocks, uint32_t erasesize) {
  std::vector<uint32_t> v;
  for (uint32_t b : blocks) v.push_back(b * erasesize);
  return v;
}

TEST_F(EraseTest, BadBlockIsSkippedAndEveryOtherBlockErased) {
  EmuPartition& p = emu_add_partition(1, emu_nand_2048());
  p.bad_blocks = {2};
  std::string out;
  EXPECT_EQ(erase(1, 0, p.geometry.size, 0, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.erased, block_offsets({0, 1, 3, 4, 5, 6, 7}, 128 * EMU_KIB));
  EXPECT_EQ(p.bytes(2 * 128 * EMU_KIB, 4), bytes_of(EMU_OLD_CONTENT, 4)) << "the bad block was touched";
  EXPECT_EQ(p.bytes(3 * 128 * EMU_KIB, 4), bytes_of(0xFF, 4));

  EXPECT_EQ(erase(1, 0, p.geometry.size, 1, &out), 0);
  EXPECT_NE(out.find("Skipping bad block at 0x00040000\n"), std::string::npos) << out;
}

TEST_F(EraseTest, MissingBadBlockInformationIsFatalOnNandOnly) {
  EmuPartition& nor = emu_add_partition(1, emu_nor(4 * 65536, 65536));
  nor.bad_block_errno = EOPNOTSUPP;
  std::string out;
  EXPECT_EQ(erase(1, 0, nor.geometry.size, 0, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(nor.erased, block_offsets({0, 1, 2, 3}, 65536));
  EXPECT_EQ(nor.bad_block_queries.size(), 1u) << "checking stops after the first EOPNOTSUPP";

  EmuPartition& nand = emu_add_partition(2, emu_nand_2048());
  nand.bad_block_errno = EOPNOTSUPP;
  EXPECT_EQ(erase(2, 0, nand.geometry.size, 0, &out), -1);
  EXPECT_EQ(out, "Bad block check not available\n");
  EXPECT_TRUE(nand.erased.empty());
}

TEST_F(EraseTest, FailingBadBlockQueryEndsTheErase) {
  EmuPartition& p = emu_add_partition(1, emu_nor(4 * 65536, 65536));
  p.bad_block_errno = EIO;
  std::string out;
  EXPECT_EQ(erase(1, 0, p.geometry.size, 0, &out), -1);
  EXPECT_EQ(out, "MTD get bad block failed: Input/output error\n");
  EXPECT_TRUE(p.erased.empty());
}

// The failed block keeps old bits that writing over it would mix into the
// data, so the erase fails, but only after erasing every other block.
TEST_F(EraseTest, OneFailingEraseIsReportedTheRestErasedAndTheEraseFails) {
  EmuPartition& p = emu_add_partition(1, emu_nand_2048());
  p.erase_fail_block = 5;
  std::string out;
  EXPECT_EQ(erase(1, 0, p.geometry.size, 0, &out), -1);
  EXPECT_EQ(out, "MTD Erase failure: Input/output error\n");
  EXPECT_EQ(p.erased, block_offsets({0, 1, 2, 3, 4, 6, 7}, 128 * EMU_KIB));
}

TEST_F(EraseTest, VerboseProgressOverwritesItselfAndEndsWithOneLineEnd) {
  EmuPartition& p = emu_add_partition(1, emu_nand_2048(EMU_MIB));
  p.bad_blocks = {6};
  std::string out;
  EXPECT_EQ(erase(1, 0, EMU_MIB, 1, &out), 0);
  EXPECT_EQ(out,
            "\rErasing 128 Kibyte @ 0 --  0 % complete."
            "\rErasing 128 Kibyte @ 20000 -- 12 % complete."
            "\rErasing 128 Kibyte @ 40000 -- 25 % complete."
            "\rErasing 128 Kibyte @ 60000 -- 37 % complete."
            "\rErasing 128 Kibyte @ 80000 -- 50 % complete."
            "\rErasing 128 Kibyte @ a0000 -- 62 % complete."
            "Skipping bad block at 0x000c0000\n"
            "\rErasing 128 Kibyte @ e0000 -- 87 % complete."
            "\n");
}

TEST_F(EraseTest, RangeIsClampedToThePartition) {
  EmuPartition& p = emu_add_partition(1, emu_nor(4 * 65536, 65536));
  std::string out;
  EXPECT_EQ(erase(1, 2 * 65536, 0xFFFFFFFFu, 0, &out), 0);
  EXPECT_EQ(p.erased, block_offsets({2, 3}, 65536));
  p.erased.clear();
  EXPECT_EQ(erase(1, 5 * 65536, 65536, 0, &out), 0) << "a start beyond the end starts at 0";
  EXPECT_EQ(p.erased, block_offsets({0}, 65536));
}

TEST_F(EraseTest, UnreadableOrUnusableGeometryIsRefused) {
  emu_add_partition(1, emu_nand_2048()).get_info_errno = ENOTTY;
  std::string out;
  EXPECT_EQ(erase(1, 0, EMU_MIB, 0, &out), -1);
  EXPECT_EQ(out, "failed to MEMGETINFO mtd Inappropriate ioctl for device\n");

  EmuPartition& zero = emu_add_partition(2, EmuGeometry{MTD_NORFLASH, EMU_MIB, 0, 1, 0});
  EXPECT_EQ(erase(2, 0, EMU_MIB, 0, &out), -1);
  EXPECT_EQ(out, "unusable mtd geometry,block=0,page=1\n");
  EXPECT_TRUE(zero.bad_block_queries.empty());
}

}  // namespace

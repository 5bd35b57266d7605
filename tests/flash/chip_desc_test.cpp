// SPDX-License-Identifier: Apache-2.0
// Reading --geometry descriptions: what a description stands for, and a
// one-line reason for every text that does not read; and the described
// partition's descriptor, which a close gives back.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "flash/described/mtd_chip_desc.h"
#include "flash/described/mtd_platform_described.h"

namespace {

// The parts of a description that the described partition answers with.
std::string summary(const MtdChipPart& p) {
  std::string s = "mtd" + std::to_string(p.number) + " type=" + std::to_string(p.type) +
                  " page=" + std::to_string(p.writesize) + " oob=" + std::to_string(p.oobsize) +
                  " block=" + std::to_string(p.erasesize) + " size=" + std::to_string(p.size) + " bad=";
  for (uint32_t b : p.bad_blocks) s += std::to_string(b) + ";";
  s += " free=";
  if (!p.oob_layout_known) return s + "EINVAL";
  for (const auto& r : p.oob_layout.oobfree) {
    if (r[1] == 0) break;
    s += std::to_string(r[0]) + ":" + std::to_string(r[1]) + ";";
  }
  return s;
}

TEST(ChipDescription, AcceptedDescriptions) {
  struct Case {
    const char* text;
    const char* read_as;
  };
  const Case cases[] = {
      {"nand:2048:64:128KiB:64MiB", "mtd-1 type=4 page=2048 oob=64 block=131072 size=67108864 bad= free=2:38;"},
      {"mtd3=nand:512:16:16KiB:1MiB,bad=7+3+7", "mtd3 type=4 page=512 oob=16 block=16384 size=1048576 bad=3;7; free=8:8;"},
      {"mtd0=nand:256:8:4KiB:32KiB", "mtd0 type=4 page=256 oob=8 block=4096 size=32768 bad= free=3:2;6:2;"},
      // Geometries the page writer refuses are described all the same: the
      // dry run is where a build finds that out.
      {"nand:4096:128:256KiB:1MiB", "mtd-1 type=4 page=4096 oob=128 block=262144 size=1048576 bad= free=EINVAL"},
      {"nand:2048:64:0x20000:0x100000,oobfree=none", "mtd-1 type=4 page=2048 oob=64 block=131072 size=1048576 bad= free=EINVAL"},
      {"nand:4096:128:256KiB:1MiB,oobfree=2:30+40:8,bad=0", "mtd-1 type=4 page=4096 oob=128 block=262144 size=1048576 bad=0; free=2:30;40:8;"},
      // As many free regions as MEMGETOOBSEL's record holds.
      {"nand:2048:64:128KiB:1MiB,oobfree=2:1+4:1+6:1+8:1+10:1+12:1+14:1+16:1",
       "mtd-1 type=4 page=2048 oob=64 block=131072 size=1048576 bad= free=2:1;4:1;6:1;8:1;10:1;12:1;14:1;16:1;"},
      {"mtd12=mlc-nand:4096:224:1MiB:8MiB,bad=1", "mtd12 type=8 page=4096 oob=224 block=1048576 size=8388608 bad=1; free=EINVAL"},
      {"mtd2=ram:1:0:64KiB:1MiB", "mtd2 type=1 page=1 oob=0 block=65536 size=1048576 bad= free=EINVAL"},
      {"nor:1:0:0x10000:4194304", "mtd-1 type=3 page=1 oob=0 block=65536 size=4194304 bad= free=EINVAL"},
      {"rom:16:0:16:16", "mtd-1 type=2 page=16 oob=0 block=16 size=16 bad= free=EINVAL"},
      // The largest partition MEMGETINFO can report.
      {"mtd2147483647=nor:1:0:1:4294967295", "mtd2147483647 type=3 page=1 oob=0 block=1 size=4294967295 bad= free=EINVAL"},
  };
  for (const Case& c : cases) {
    MtdChipPart part;
    char why[MTD_CHIP_WHY_SIZE] = "?";
    ASSERT_TRUE(mtd_parse_chip_part(c.text, &part, why, sizeof why)) << c.text << ": " << why;
    EXPECT_EQ(summary(part), c.read_as) << c.text;
  }
}

TEST(ChipDescription, RefusedDescriptionsSayWhyInOneLine) {
  struct Case {
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {"", "empty description"},
      {"nand", "expected TYPE:PAGE:OOB:BLOCK:SIZE, found 1 field"},
      {"nand:2048:64:128KiB", "expected TYPE:PAGE:OOB:BLOCK:SIZE, found 4 fields"},
      {"nand:2048:64:128KiB:1MiB:", "expected TYPE:PAGE:OOB:BLOCK:SIZE, found 6 fields"},
      {"NAND:2048:64:128KiB:1MiB", "unknown TYPE 'NAND' (nand, mlc-nand, nor, ram, rom)"},
      {"mtd3:nand:2048:64:128KiB:1MiB", "it starts with mtd, but not with mtd<number>="},
      {"mtdx=nand:2048:64:128KiB:1MiB", "it starts with mtd, but not with mtd<number>="},
      {"mtd-1=nand:2048:64:128KiB:1MiB", "it starts with mtd, but not with mtd<number>="},
      {"mtd=nand:2048:64:128KiB:1MiB", "it starts with mtd, but not with mtd<number>="},
      {"mtd2147483648=nor:1:0:1:1", "partition number 2147483648 is above 2147483647"},
      {"mtd99999999999=nor:1:0:1:1", "partition number 99999999999 is above 2147483647"},
      {"nand:2k:64:128KiB:1MiB", "PAGE '2k' is not a number of bytes (decimal or 0x hex, then KiB, MiB or GiB)"},
      {"nand:2048:-64:128KiB:1MiB", "OOB '-64' is not a number of bytes (decimal or 0x hex, then KiB, MiB or GiB)"},
      {"nand:2048:64: 128KiB:1MiB", "BLOCK ' 128KiB' is not a number of bytes (decimal or 0x hex, then KiB, MiB or GiB)"},
      {"nand:2048:64:128KiB:0x", "SIZE '0x' is not a number of bytes (decimal or 0x hex, then KiB, MiB or GiB)"},
      {"nand:2048:64:128KiB:KiB", "SIZE 'KiB' is not a number of bytes (decimal or 0x hex, then KiB, MiB or GiB)"},
      {"nand:2048:64:128KiB:4GiB", "SIZE '4GiB' is above 4294967295 bytes"},
      {"nand:2048:64:128KiB:99999999999999999999", "SIZE '99999999999999999999' is above 4294967295 bytes"},
      {"nand:0:64:128KiB:1MiB", "PAGE is 0"},
      {"nand:2048:64:0:1MiB", "BLOCK is 0"},
      {"nand:2048:64:128KiB:0", "SIZE is 0"},
      {"nand:2048:64:1000:1MiB", "BLOCK 1000 is not a multiple of PAGE 2048"},
      {"nand:2048:64:128KiB:1000000", "SIZE 1000000 is not a multiple of BLOCK 131072"},
      {"nor:1:16:64KiB:1MiB", "OOB is 16, but a nor partition has no OOB area"},
      {"nand:2048:64:128KiB:1MiB,bad=8", "bad block 8 is past the partition's last erase block, 7"},
      {"nand:2048:64:128KiB:1MiB,bad=", "bad block '' is not an erase block number"},
      {"nand:2048:64:128KiB:1MiB,bad=1,2", "unknown setting '2' (bad=, oobfree=, name=)"},
      {"nand:2048:64:128KiB:1MiB,bad=1+x", "bad block 'x' is not an erase block number"},
      {"nand:2048:64:128KiB:1MiB,bad=1,bad=2", "bad= is given twice"},
      {"ram:1:0:64KiB:1MiB,bad=1", "bad= is for NAND types, not ram"},
      {"nor:1:0:64KiB:1MiB,oobfree=2:38", "oobfree= is for NAND types, not nor"},
      {"nand:2048:64:128KiB:1MiB,oobfree=2:63", "oobfree region 2:63 reaches past the 64 OOB bytes"},
      {"nand:2048:64:128KiB:1MiB,oobfree=64:1", "oobfree region 64:1 reaches past the 64 OOB bytes"},
      {"nand:2048:64:128KiB:1MiB,oobfree=2:0", "oobfree region 2:0 is empty"},
      {"nand:2048:64:128KiB:1MiB,oobfree=2", "oobfree region '2' is not OFFSET:LENGTH"},
      {"nand:2048:64:128KiB:1MiB,oobfree=2:38+30:4", "oobfree regions 2:38 and 30:4 overlap"},
      {"nand:2048:64:128KiB:1MiB,oobfree=0:1+1:1+2:1+3:1+4:1+5:1+6:1+7:1+8:1", "oobfree= lists more than 8 regions"},
      {"nand:2048:64:128KiB:1MiB,ecc=1", "unknown setting 'ecc=1' (bad=, oobfree=, name=)"},
      {"nand:2048:64:128KiB:1MiB,name=kernel_a", "name= names one partition: give mtd<number>= as well"},
      {"mtd3=nand:2048:64:128KiB:1MiB,name=", "name= is empty"},
      {"mtd3=nand:2048:64:128KiB:1MiB,name=a\"b", "name 'a\"b' holds a quote or a control byte"},
      {"mtd3=nand:2048:64:128KiB:1MiB,name=a,name=b", "name= is given twice"},
      // The user's text is quoted fit for one line.
      {"nand:2048:64:128KiB:1MiB,bad=1\n2", "bad block '1?2' is not an erase block number"},
      {"nand:2048:64:128KiB:1MiB,bad=0123456789012345678901234567890123456789012",
       "bad block '0123456789012345678901234567890123456789...' is not an erase block number"},
  };
  for (const Case& c : cases) {
    MtdChipPart part;
    char why[MTD_CHIP_WHY_SIZE] = "";
    EXPECT_FALSE(mtd_parse_chip_part(c.text, &part, why, sizeof why)) << c.text;
    EXPECT_STREQ(why, c.why) << c.text;
  }
}

TEST(ChipDescription, APartitionTakesItsOwnDescriptionElseTheOneForEvery) {
  MtdChip chip;
  char why[MTD_CHIP_WHY_SIZE] = "";
  MtdChipPart own, every, again;
  ASSERT_TRUE(mtd_parse_chip_part("mtd3=nand:512:16:16KiB:1MiB", &own, why, sizeof why));
  ASSERT_TRUE(mtd_parse_chip_part("nor:1:0:64KiB:1MiB", &every, why, sizeof why));
  EXPECT_EQ(mtd_chip_find(chip, 3), nullptr);
  ASSERT_TRUE(mtd_chip_add(&chip, own, why, sizeof why));
  EXPECT_EQ(mtd_chip_find(chip, 4), nullptr);
  ASSERT_TRUE(mtd_chip_add(&chip, every, why, sizeof why));
  EXPECT_EQ(mtd_chip_find(chip, 3)->writesize, 512u);
  EXPECT_EQ(mtd_chip_find(chip, 4)->type, MTD_NORFLASH);
  EXPECT_EQ(mtd_chip_find(chip, -7)->type, MTD_NORFLASH);

  EXPECT_FALSE(mtd_chip_add(&chip, own, why, sizeof why));
  EXPECT_STREQ(why, "mtd3 is described twice");
  EXPECT_FALSE(mtd_chip_add(&chip, every, why, sizeof why));
  EXPECT_STREQ(why, "a second description for every partition (the first has no mtd<number>=)");

  for (int n = 100; chip.parts.size() < size_t(MTD_CHIP_PARTS_MAX); ++n) {
    ASSERT_TRUE(mtd_parse_chip_part(("mtd" + std::to_string(n) + "=nor:1:0:1:1").c_str(), &again, why, sizeof why));
    ASSERT_TRUE(mtd_chip_add(&chip, again, why, sizeof why));
  }
  ASSERT_TRUE(mtd_parse_chip_part("mtd99=nor:1:0:1:1", &again, why, sizeof why));
  EXPECT_FALSE(mtd_chip_add(&chip, again, why, sizeof why));
  EXPECT_STREQ(why, "more than 32 descriptions");
}

// A described partition stands in for a device for the length of a dry
// run, opened and closed as often as the device would be: its close gives
// the descriptor back, and the number then belongs to no partition (a
// simulation file opened next may get it).
TEST(DescribedPartition, CloseGivesTheDescriptorBack) {
  MtdChip chip;
  MtdChipPart part;
  char why[MTD_CHIP_WHY_SIZE] = "";
  ASSERT_TRUE(mtd_parse_chip_part("mtd3=nand:2048:64:128KiB:1MiB", &part, why, sizeof why)) << why;
  ASSERT_TRUE(mtd_chip_add(&chip, part, why, sizeof why)) << why;
  mtd_platform_describe(chip);
  const int fd = mtd_described_open("/dev/mtd3");
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(mtd_described_fd(fd));
  EXPECT_EQ(mtd_described_close(fd), 0);
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(mtd_described_fd(fd));
  errno = 0;
  EXPECT_EQ(mtd_described_close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

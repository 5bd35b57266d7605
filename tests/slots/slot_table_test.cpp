// SPDX-License-Identifier: Apache-2.0
// The slot table as a user writes it, versions as dotted numbers, and the
// booted slot on the kernel command line.
#include <gtest/gtest.h>

#include "slots/slot_boot.h"
#include "slots/slot_table.h"
#include "slots/slot_version.h"

namespace {

// The text mixes what the parser has to tolerate: a comment, an empty line, leading blanks, a tab
// between words, trailing blanks with a carriage return, and a last line without a newline.
TEST(SlotTable, ReadsEntriesInOrderAndSkipsCommentsAndBlankLines) {
  SlotTable table;
  std::string why;
  ASSERT_TRUE(slot_table_parse("# slots of the board\n"
                               "a kernel kernel_a\n"
                               "\n"
                               "  a\trootfs   rootfs_a  \r\n"
                               "b kernel kernel_b\n"
                               "b rootfs rootfs_b",
                               &table, &why))
      << why;
  ASSERT_EQ(table.entries.size(), 4u);
  const struct {
    char slot;
    const char* block;
    const char* partition;
    int line;
  } expected[] = {{'a', "kernel", "kernel_a", 2}, {'a', "rootfs", "rootfs_a", 4},
                  {'b', "kernel", "kernel_b", 5}, {'b', "rootfs", "rootfs_b", 6}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(table.entries[i].slot, expected[i].slot);
    EXPECT_EQ(table.entries[i].block, expected[i].block);
    EXPECT_EQ(table.entries[i].partition, expected[i].partition);
    EXPECT_EQ(table.entries[i].line, expected[i].line);
  }
  ASSERT_EQ(slot_entries_of(table, 'b').size(), 2u);
  EXPECT_EQ(slot_entries_of(table, 'b')[1]->partition, "rootfs_b");
}

// Messages are compared whole, line number included. A fault within a line is reported ahead of a
// missing partner: "a kernel" alone gives the word count, not that slot b lacks the block. For a
// block in one slot only, the line given is that of the entry without a partner.
TEST(SlotTable, RefusesWhatWouldLeaveASlotIncompleteOrAmbiguous) {
  const struct {
    // The escape in "ker\x01nel" ends at the n because n is no hex digit. A letter from a to f in
    // that place would become part of the escape and change the byte under test.
    const char* text;
    const char* why;
  } cases[] = {
      {"", "the table names no slot partition"},
      {"# nothing\n\n", "the table names no slot partition"},
      {"a kernel\n", "line 1: expected SLOT BLOCK-NAME MTD-PARTITION-NAME, found 2 words"},
      {"a kernel kernel_a extra\n", "line 1: expected SLOT BLOCK-NAME MTD-PARTITION-NAME, found 4 words"},
      {"c kernel kernel_c\n", "line 1: slot 'c' is not a or b"},
      {"A kernel kernel_a\n", "line 1: slot 'A' is not a or b"},
      {"a kernel kernel_a\nb kernel kernel_b\na rootfs rootfs_a\n",
       "line 3: block 'rootfs' is in slot a only; both slots need it"},
      {"a kernel kernel_a\nb kernel kernel_b\na kernel kernel_c\n", "line 3: block 'kernel' is in slot a twice"},
      {"a kernel kernel_a\nb kernel kernel_a\n", "line 2: partition 'kernel_a' is named twice"},
      {"a kernel01234567890123 k_a\nb kernel01234567890123 k_b\n",
       "line 1: block name 'kernel01234567890123' is longer than a block header's 16 bytes"},
      {"a ker\x01nel kernel_a\n", "line 1: a name is empty or holds a control byte"},
      {"a kernel \"\"\n", "line 1: a name is empty or holds a control byte"},
      {"a kernel \"NAND simulator partition 1\n", "line 1: a quoted name does not end with a quote and a blank"},
      {"a kernel \"NAND\"x\n", "line 1: a quoted name does not end with a quote and a blank"},
      {"a rootfs ubi:\nb rootfs ubi:rootfs_b\n", "line 1: 'ubi:' names no UBI volume"},
      {"a rootfs ubi:rootfs_a\nb rootfs ubi:rootfs_a\n", "line 2: UBI volume 'rootfs_a' is named twice"},
      {"a rootfs ubi:rootfs_a\nb rootfs rootfs_b\n",
       "line 2: block 'rootfs' is a UBI volume in one slot and a partition in the other"},
      {"a rootfs ubi:rootfs_a\nb rootfs ubi:rootfs_b\na data ubi:x\n",
       "line 3: block 'data' is in slot a only; both slots need it"},
  };
  for (const auto& c : cases) {
    // A fresh table and message per case, so that nothing from the previous case can satisfy or
    // disturb the checks.
    SlotTable table;
    std::string why;
    EXPECT_FALSE(slot_table_parse(c.text, &table, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// The quotes are not part of the stored name. After the closing quote a tab or the end of the line
// may follow; other text there is refused, as the case with "NAND"x above shows.
TEST(SlotTable, ANameWithBlanksGoesInQuotes) {
  SlotTable table;
  std::string why;
  ASSERT_TRUE(slot_table_parse("a kernel \"NAND simulator partition 1\"\nb kernel \"NAND simulator partition 2\"\t\n",
                               &table, &why))
      << why;
  ASSERT_EQ(table.entries.size(), 2u);
  EXPECT_EQ(table.entries[0].partition, "NAND simulator partition 1");
  EXPECT_EQ(table.entries[1].partition, "NAND simulator partition 2");
}

// A volume and a partition of the same name are two things: the names
// only have to differ among partitions and among volumes.
TEST(SlotTable, AUbiFieldNamesAVolumeNotAPartition) {
  SlotTable table;
  std::string why;
  // Block data in slot a uses the volume name kernel_a, which is also the partition name of the
  // first entry, and the table is still accepted. In the quoted field the quotes enclose the ubi:
  // prefix as well, which is still recognized.
  ASSERT_TRUE(slot_table_parse("a kernel kernel_a\na rootfs ubi:rootfs_a\n"
                               "b kernel kernel_b\nb rootfs \"ubi:root fs b\"\n"
                               "a data ubi:kernel_a\nb data ubi:data_b\n",
                               &table, &why))
      << why;
  ASSERT_EQ(table.entries.size(), 6u);
  // An entry fills one of the two fields and leaves the other empty, which is how a volume is told
  // from a partition.
  EXPECT_EQ(table.entries[0].partition, "kernel_a");
  EXPECT_EQ(table.entries[0].volume, "");
  EXPECT_EQ(table.entries[1].partition, "");
  EXPECT_EQ(table.entries[1].volume, "rootfs_a");
  EXPECT_EQ(table.entries[3].volume, "root fs b");
  EXPECT_EQ(table.entries[4].volume, "kernel_a");
  // UBI keeps 127 bytes of a volume's name.
  const std::string longest(127, 'v');
  // The name of 127 bytes is the longest accepted; one more v makes 128 and is refused. Slot b has
  // a block r too, since a block in one slot alone would be refused whatever its name length.
  EXPECT_TRUE(slot_table_parse("a r ubi:" + longest + "\nb r ubi:w\n", &table, &why)) << why;
  EXPECT_FALSE(slot_table_parse("a r ubi:" + longest + "v\nb r ubi:w\n", &table, &why));
  EXPECT_EQ(why, "line 1: UBI volume name '" + longest + "v' is longer than UBI's 127 bytes");
}

// The reason is the system's text for the failed open, so the expected string depends on the C
// library's wording.
TEST(SlotTable, AMissingFileSaysWhy) {
  SlotTable table;
  std::string why;
  EXPECT_FALSE(slot_table_load("/nonexistent/slots.conf", &table, &why));
  EXPECT_EQ(why, "cannot read it: No such file or directory");
}

// Components compare as numbers from the left: 1.10 is above 1.9 because 10 > 9, although as text
// it would sort below. Missing components count as 0, so 1.2 equals 1.2.0, and leading zeros do
// not matter. The pair with 24 digits differs in the last digit and fits no 64-bit integer, so a
// conversion to one could not order it.
TEST(SlotVersion, ComparesAsDottedNumbers) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.2.0", "1.2.0", 0},   {"1.2", "1.2.0", 0},    {"1.10", "1.9", 1},      {"1.9.9", "1.10", -1},
      {"2", "1.99.99", 1},     {"01.2", "1.02", 0},    {"1.2.1", "1.2", 1},     {"0.0.1", "0", 1},
      {"123456789012345678901234", "123456789012345678901233", 1},
      {"10", "9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slot_version_compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must negate the result. Since the values are compared exactly, the
    // function has to return -1, 0 or 1, not just a number of the right sign.
    EXPECT_EQ(slot_version_compare(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

// A version is one or more groups of digits with single dots between them. An empty group, as in
// "1." or "1..2", a letter, a blank or another separator makes it invalid.
TEST(SlotVersion, OnlyDottedNumbersAreVersions) {
  for (const char* v : {"1", "1.2.3", "0.0", "2027.01.04"}) EXPECT_TRUE(slot_version_valid(v)) << v;
  for (const char* v : {"", ".", "1.", ".1", "1..2", "1.2a", "v1.2", "1.2-rc1", " 1.2", "1,2"}) {
    EXPECT_FALSE(slot_version_valid(v)) << v;
  }
}

// 0 means that the parameter is absent, '?' that it is present but names no single slot. The
// parameter must be a word of its own, so "xburnkit.slot=a" counts as absent, and its value must
// be exactly one letter, so "ab" gives '?'. Repeating the same slot is accepted; two different
// slots give '?'.
TEST(SlotBoot, TheKernelCommandLineSaysWhichSlotBooted) {
  const struct {
    const char* cmdline;
    char slot;
  } cases[] = {
      {"console=ttyS0 root=/dev/mtdblock3 burnkit.slot=b rw\n", 'b'},
      {"burnkit.slot=a", 'a'},
      {"console=ttyS0 root=/dev/mtdblock3\n", 0},
      {"", 0},
      {"xburnkit.slot=a", 0},
      {"burnkit.slot=c", '?'},
      {"burnkit.slot=", '?'},
      {"burnkit.slot=ab", '?'},
      {"burnkit.slot=a burnkit.slot=a", 'a'},
      {"burnkit.slot=a burnkit.slot=b", '?'},
  };
  for (const auto& c : cases) EXPECT_EQ(slot_booted_from_cmdline(c.cmdline), c.slot) << c.cmdline;
}

}  // namespace

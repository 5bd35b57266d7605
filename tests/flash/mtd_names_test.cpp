// SPDX-License-Identifier: Apache-2.0
// Finding a partition by name in the kernel's /proc/mtd listing.
#include <gtest/gtest.h>

#include "flash/mtd/mtd_names.h"

namespace {

// Looks names up in a sample listing and expects the number printed on the matching line, or one
// of two separate codes for no match and for a name held twice. The mtd13 line stands fourth, so
// counting lines would give 3 where 13 is right. Names compare as the listing spells them,
// backslashes included.
constexpr char kListing[] =
    "dev:    size   erasesize  name\n"
    "mtd0: 00100000 00020000 \"u-boot\"\n"
    "mtd1: 00040000 00020000 \"u-boot-env\"\n"
    "mtd2: 00400000 00020000 \"kernel_a\"\n"
    "mtd13: 00400000 00020000 \"kernel_b\"\n"
    "mtd4: 01000000 00020000 \"root fs \\\"a\\\"\"\n"
    "mtd5: 01000000 00020000 \"twice\"\n"
    "mtd6: 01000000 00020000 \"twice\"\n";

TEST(MtdNames, APartitionIsFoundByItsWholeName) {
  const struct {
    const char* name;
    int32_t number;
  } cases[] = {
      {"u-boot", 0},
      {"u-boot-env", 1},
      {"kernel_a", 2},
      {"kernel_b", 13},
      {"root fs \\\"a\\\"", 4},
      {"kernel", MTD_NAME_NOT_FOUND},  // a prefix is no name
      {"u-boot-env2", MTD_NAME_NOT_FOUND},
      {"name", MTD_NAME_NOT_FOUND},  // the heading is no partition
      {"", MTD_NAME_NOT_FOUND},
      {"twice", MTD_NAME_NOT_UNIQUE},
  };
  for (const auto& c : cases) EXPECT_EQ(mtd_names_find(kListing, c.name), c.number) << c.name;
}

TEST(MtdNames, LinesOfAnotherShapeNameNothing) {
  // One detail is broken per line while the name stays x, so a hit means the parser grew too
  // lenient. The last number, 99999999999, exceeds what an int32_t holds.
  for (const char* listing : {"mtd: 0 0 \"x\"\n", "mtdx: 0 0 \"x\"\n", "mtd1 0 0 \"x\"\n", "mtd1: 0 0 x\n",
                              "mtd1: 0 0 \"x\n", "mtd1: 0 0 \"x\" \n", "mtd99999999999: 0 0 \"x\"\n"}) {
    EXPECT_EQ(mtd_names_find(listing, "x"), MTD_NAME_NOT_FOUND) << listing;
  }
  EXPECT_EQ(mtd_names_find("mtd7: 0 0 \"x\"", "x"), 7);  // without a last line end
}

}  // namespace

// SPDX-License-Identifier: Apache-2.0
// Described partitions: the geometry of MTD partitions that do not exist on
// this machine, given as text on the command line (--geometry), so that a
// dry run (-m) on a workstation or in a firmware build sees the chunks,
// pads and bad-block skips the device would see.
//
// One description is one partition, or every partition without a
// description of its own:
//
//   [mtdN=]TYPE:PAGE:OOB:BLOCK:SIZE[,bad=B[+B...]][,oobfree=OFF:LEN[+OFF:LEN...]|,oobfree=none][,name=NAME]
//
//   TYPE    nand, mlc-nand, nor, ram or rom (the MTD types of the kernel)
//   PAGE    writesize, OOB oobsize, BLOCK erasesize, SIZE the partition's
//           size: decimal or 0x hexadecimal bytes, optionally followed by
//           KiB, MiB or GiB
//   bad     erase blocks of the partition (numbered from 0) that read as bad
//   oobfree the free OOB regions that MEMGETOOBSEL reports; without it, the
//           kernel's layout for 256/8, 512/16 and 2048/64 pages, and EINVAL
//           for any other geometry, as the kernel answers with more ECC
//           bytes than the old query can carry; none: EINVAL always
//   name    the partition's MTD name, as /proc/mtd would show it (only for
//           a description with mtdN=): what a slot table finds it by
//
// The text comes from the user and is checked whole: a refusal says in one
// line what is wrong.
#pragma once

#include <mtd/mtd-abi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A description without "mtdN=" stands for every partition.
inline constexpr int32_t MTD_CHIP_ANY_PARTITION = -1;
// As many partitions as -o can select.
inline constexpr int MTD_CHIP_PARTS_MAX = 32;
// Room for one refusal, the text quoted in it included.
inline constexpr size_t MTD_CHIP_WHY_SIZE = 160;

struct MtdChipPart {
  int32_t number = MTD_CHIP_ANY_PARTITION;
  uint8_t type = MTD_NANDFLASH;
  uint32_t size = 0;
  uint32_t erasesize = 0;
  uint32_t writesize = 0;
  uint32_t oobsize = 0;
  std::vector<uint32_t> bad_blocks;  // ascending, each below size / erasesize
  bool oob_layout_known = false;     // false: MEMGETOOBSEL answers EINVAL
  nand_oobinfo oob_layout{};
  std::string name;  // the MTD name; empty: none given
};

struct MtdChip {
  std::vector<MtdChipPart> parts;
};

// Reads one description. On a refusal returns false with the reason in why
// (one line, no line end).
bool mtd_parse_chip_part(const char* text, MtdChipPart* part, char* why, size_t why_size);

// Adds a part to the chip; refuses a second description of the same
// partition (or a second one for every partition), a name that another
// partition already has, and more than MTD_CHIP_PARTS_MAX.
bool mtd_chip_add(MtdChip* chip, const MtdChipPart& part, char* why, size_t why_size);

// A piece of the user's text fit to stand in a one-line message: control
// bytes shown as '?', cut after max bytes (with "..." then).
std::string mtd_chip_quoted(std::string_view text, size_t max);

// The description of partition number: its own, else the one for every
// partition; null when there is none.
const MtdChipPart* mtd_chip_find(const MtdChip& chip, int32_t number);

// SPDX-License-Identifier: Apache-2.0
// The slot table: which block of an image goes to which partition of each
// of the two slots, a and b. One line per slot and block,
//
//   SLOT BLOCK-NAME MTD-PARTITION-NAME
//   a kernel kernel_a
//   b kernel kernel_b
//
// with blank lines and lines starting with '#' left out; a name with blanks
// goes in double quotes ("NAND simulator partition 1"). The partitions are
// named as the kernel names them (/proc/mtd), so that a table holds for
// every board revision whatever the partitions' numbers are there.
//
// On NAND the slots are mostly volumes of one UBI device: a third field
// ubi:VOLUME sends the block (a ubi-volume block) into that volume of the
// UBI device attached to the block's partition,
//
//   a rootfs ubi:rootfs_a
//   b rootfs ubi:rootfs_b
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <mtd/ubi-user.h>

// The table's own file unless --slots names another.
inline constexpr const char* SLOT_TABLE_DEFAULT_PATH = "/etc/burnkit/slots.conf";
// A table larger than this is no table of two slots.
inline constexpr size_t SLOT_TABLE_MAX_BYTES = 64 * 1024;
// The third field of a slot that is a UBI volume, and the longest volume
// name UBI keeps.
inline constexpr char SLOT_UBI_PREFIX[] = "ubi:";
inline constexpr size_t SLOT_UBI_VOLUME_NAME_MAX = UBI_MAX_VOLUME_NAME;

struct SlotEntry {
  char slot = 'a';  // 'a' or 'b'
  std::string block;
  std::string partition;  // the MTD partition's name; empty for a volume
  std::string volume;     // ubi:VOLUME: the UBI volume's name; empty for a partition
  int line = 0;  // where the table says it
};

struct SlotTable {
  std::vector<SlotEntry> entries;
};

// The slot that is not s.
inline char slot_other(char s) { return s == 'a' ? 'b' : 'a'; }

// Reads the table's text. It must name every block for both slots alike
// (an update that found a block in one slot only would leave the other's
// old one beside the new system), as a partition or as a volume in both,
// no block twice in a slot and no partition or volume twice. False with why (one line, no line end) when it does not.
bool slot_table_parse(std::string_view text, SlotTable* table, std::string* why);

// Reads the table from path (slot_table_parse). False with why.
bool slot_table_load(const char* path, SlotTable* table, std::string* why);

// The entries of one slot, in the table's order.
std::vector<const SlotEntry*> slot_entries_of(const SlotTable& table, char slot);

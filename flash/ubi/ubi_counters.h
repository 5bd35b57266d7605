// SPDX-License-Identifier: Apache-2.0
// The erase counters a partition holds before it is written: read from the
// EC header of every good erase block, so that an installation can give
// each block its own count plus the erase it is about to get. A block whose
// header is missing, damaged or unreadable gets the mean of the ones that
// were read, as the best guess that neither flatters nor punishes it.
#pragma once

#include <cstdint>
#include <vector>

#include "flash/ubi/ubi_ec_header.h"

struct UbiPartitionGeometry {
  uint32_t size = 0;
  uint32_t erasesize = 0;
  uint32_t writesize = 0;
};

struct UbiBlockState {
  bool bad = false;
  bool known = false;  // an EC header was read with magic and CRC right
  UbiEcHeader header;  // when known
};

struct UbiCounters {
  std::vector<UbiBlockState> blocks;  // one per erase block of the partition
  uint32_t known = 0;
  uint32_t bad = 0;
  uint64_t mean = 0;  // of the known counters, rounded down; 0 when none is known
  // The VID header offset most of the known headers carry: what the UBI
  // that formatted the partition expects; 0 when none is known.
  uint32_t vid_header_offset = 0;
};

// Reads the bad-block state and the first page of every erase block of the
// partition on fd. BK_OK, or BK_ERRNO after its line when the bad-block
// query fails (or is not supported: UBI lives on NAND, whose bad blocks
// must be known). A page that cannot be read makes its block unknown.
int ubi_read_counters(int fd, const UbiPartitionGeometry& geometry, UbiCounters* out);

// The counter the next erase of block leaves there: its own count, or the
// mean when it was not known, plus one, never above UBI_EC_COUNTER_MAX.
uint64_t ubi_next_counter(const UbiCounters& counters, uint32_t block);

// SPDX-License-Identifier: Apache-2.0
// Writes a UBI image onto a partition erase block by erase block, as UBI's
// own formatting does: each image erase block goes to the next good one of
// the partition (bad ones passed over, as the NAND writer passes them) with
// its EC header's counter set to that block's own count plus this erase;
// every good erase block past the image gets an EC header alone, so that
// UBI finds every block formatted and its count kept.
//
// Pages of 0xFF at the end of an image erase block are not programmed: UBI
// takes a programmed page for a written one, and a page written with 0xFF
// could not be written again by UBI without an erase.
//
// In a simulation run the simulation file receives the partition as it
// would be after the install, in its own layout: erase block N at N times
// the erase block size, an EC header in the first page of each, bad blocks
// as erased ones. With changed_only an erase block is erased and written
// only when its data (everything after the EC header) or its header's
// fields other than the counter differ; one that is left alone keeps its
// counter, which then did not see an erase.
#pragma once

#include <cstdint>
#include <vector>

#include "flash/mtd/flash_changed.h"
#include "flash/ubi/ubi_counters.h"
#include "flash/ubi/ubi_ec_header.h"

struct UbiWriteTo {
  int device = -1;       // the partition: bad blocks, reads, erases and writes in a real run
  int simulation = -1;   // the simulation file, or -1 in a real run
  UbiPartitionGeometry geometry;
  const char* where = "";  // device path or simulation file name, for the lines
  bool verbose = false;
  bool changed_only = false;
  bool dry = false;  // discard mode: decide and count, write nothing
  FlashChangedTally* tally = nullptr;
};

struct UbiWriter {
  UbiWriteTo to;
  const UbiCounters* counters = nullptr;
  uint32_t next_block = 0;   // the partition's erase block the next image block may go to
  uint32_t image_blocks = 0;  // image erase blocks written (or kept)
  uint32_t header_blocks = 0;  // erase blocks that got an EC header alone
  bool have_first = false;
  UbiEcHeader first;  // the image's first EC header: what the blocks past the image get
  std::vector<uint8_t> page;     // one page: an EC header made for a block
  std::vector<uint8_t> compare;  // one erase block read back for changed_only
};

// Ready to write with the counters read before.
void ubi_writer_start(UbiWriter* writer, const UbiWriteTo& to, const UbiCounters& counters);

// One erase block of the image (geometry.erasesize bytes). BK_OK, BK_FAILED
// after its line (no EC header, no good block left, an erase or a write
// that failed).
int32_t ubi_write_image_block(UbiWriter* writer, const uint8_t* data);

// Every good erase block after the image's: an EC header alone. BK_OK,
// BK_STOPPED on a stop request between two blocks, BK_FAILED after a line.
int32_t ubi_write_rest(UbiWriter* writer);

// SPDX-License-Identifier: Apache-2.0
// One block's installation as a record: what is written, from where, to
// where, in which pieces. install_block builds it once the partition is
// open; the erase, the decode-and-write engine and the tally read it.
#pragma once

#include <cstdint>

#include "common/image_reader.h"
#include "flash/mtd/flash_changed.h"
#include "flash/mtd/mtd_target.h"
#include "format/format.h"

// A block of the image: its header, and where its stored payload begins.
struct FlashBlock {
  const BlockHeader& header;
  ImageReader& image;  // the run's reader of the image
  int32_t payload_offset;
};

// The chunk of one writer call and the unit the last chunk is padded to, as
// the device kind, the block type and -a block-align/page-align decide. Both
// are 0 for a device whose geometry could not be read.
struct FlashChunking {
  uint32_t chunk_size;
  uint32_t align_unit;
};

struct FlashBlockJob {
  FlashBlock block;
  const MtdTarget& target;  // open; its simulation file, when open, receives the data
  FlashChunking chunking;
  FlashChangedTally* tally;  // --changed-only: where its decisions are added, or nullptr
};

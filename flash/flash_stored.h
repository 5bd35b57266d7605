// SPDX-License-Identifier: Apache-2.0
// A block's stored bytes as its partition holds them now: what an
// installation from a URL compares with the signed chunk digests before it
// fetches a chunk (trust/chunk_plan.h). The partition holds the decoded
// data where the writer put it: erase block k of the data in the k-th good
// erase block of a NAND partition (the bad ones passed over as the writer
// passes them), at its own offset on every other device and in a
// simulation file. A plain payload is that data; a scrambled one is
// scrambled again, piece by piece on the same 64-byte periods and 32-byte
// groups counted from the start of each 64 KiB of the payload, so that it
// reads as the image stores it. An LZMA payload, or a block in the OOB
// layout, is not given back: its stored form is not what the partition
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flash/mtd/mtd_target.h"

struct FlashStored {
  int device = -1;     // the partition, read through the platform layer
  int output = -1;     // a simulation file instead, or -1
  MtdKind kind = MTD_KIND_PLAIN;
  uint32_t erasesize = 0;
  uint32_t cypher = ROM_BLK_CT_NONE;
  uint32_t type = ROM_BLK_TYPE_NAND_RAW;
  uint32_t length = 0;  // the stored length of the payload
  // The good erase blocks of a NAND partition in order, found on the first
  // read.
  std::vector<uint32_t> good;
  bool good_known = false;
  std::vector<uint8_t> scratch;  // a 64 KiB piece being scrambled again
};

// True when a block of this type and cypher can be given back at all.
bool flash_stored_possible(uint32_t type, uint32_t cypher);

// Reads n stored bytes from offset of the payload into out. False when
// they cannot be had: a block that cannot be given back, a range past the
// payload, a read that fails or comes back short, a bad-block query that
// fails, data beyond the partition's good blocks.
bool flash_stored_read(FlashStored* s, uint64_t offset, uint8_t* out, size_t n);

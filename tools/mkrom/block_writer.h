// SPDX-License-Identifier: Apache-2.0
// One block into the output: a placeholder header, the stored payload
// streamed behind it, the zero padding, then the sealed header written over
// the placeholder once length and verify are known.
#pragma once

#include <cstdint>

#include "tools/mkrom/output_file.h"
#include "tools/mkrom/settings.h"

struct BlockResult {
  uint64_t input_length = 0;
  uint32_t length = 0;
  uint32_t total = 0;
  uint32_t verify = 0;
};

// The stored length of a block as far as the input's size tells it: the
// size itself, or for LZMA the smallest it can be (its header). Used to
// refuse an image that cannot fit before anything is written.
uint64_t mkrom_block_least_length(const BlockDesc& desc, uint64_t input_size);

// Refuses a cypher1 input larger than burnkit can decode (decoded_max).
// Prints one line and returns false then; true for every other block.
bool mkrom_check_decoded_size(const BlockDesc& desc, uint64_t input_size, uint64_t decoded_max);

// Where a block goes: the output and its position there; with align_next,
// zero padding after it puts the next block's payload on the chunk grid
// (grid_align.h).
struct BlockPlace {
  OutputFile* out;
  uint64_t position;
  bool align_next;
};

// Writes the block at its place. Prints one line and returns false on
// failure.
bool mkrom_write_block(const BlockDesc& desc, const LzmaOptions& lzma, const BlockPlace& place,
                       const MkromLimits& limits, BlockResult* result);

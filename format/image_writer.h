// SPDX-License-Identifier: Apache-2.0
// Sealing headers for writing: the derived fields of a ROM or block header
// (magic, format, hsize, total, verify, hcrc) filled in and encoded, for the
// streaming image builder. Whole images in memory, with deliberate faults,
// are built by the tests' image builder (tests/support/image_builder.h) on
// top of these.
#pragma once

#include <cstdint>
#include <string>

#include "format/format.h"

// Computes verify of a stored payload for a check kind: crc32, sum32, or
// 0xFFFFFFFF without a kind. Continues over pieces through *state.
struct RomVerifyState {
  uint32_t check_kind;
  uint32_t value;
};
RomVerifyState format_verify_begin(uint32_t flags);
void format_verify_update(RomVerifyState* state, const uint8_t* data, uint32_t length);
uint32_t format_verify_end(const RomVerifyState& state);

// Sets magic, format, hsize (128 when 0), total (from hsize and length,
// plus gap bytes of zero padding after the block's own, which walkers skip
// like the rest of its padding) and hcrc, then encodes. Returns false when
// total does not fit 32 bits.
bool format_seal_block_header(BlockHeader* h, uint8_t out[ROM_HEADER_SIZE], uint32_t gap = 0);
void format_seal_rom_header(RomHeader* h, uint8_t out[ROM_HEADER_SIZE]);

// Copies text into a fixed-width field; false when it does not fit.
bool format_set_text(char* field, size_t width, const std::string& text);

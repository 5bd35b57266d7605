// SPDX-License-Identifier: Apache-2.0
// Payloads on the chunk grid. A signed image is checked, and fetched from a
// URL, in 64 KiB chunks counted from the start of the file; a payload that
// starts 256 bytes into the file (or anywhere off the grid) has every erase
// block of its partition straddle a chunk boundary, so one changed 128 KiB
// erase block touches three chunks instead of two. Zero padding after a
// block, counted in its total, puts the next block's payload on a multiple
// of 64 KiB: every reader walks from header to header by total, so the image
// reads as before, and only the padding, at most 64 KiB less one header per
// flash block, is new. The first block cannot move: it follows the ROM
// header directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/mkrom/settings.h"

// The grid: the chunk size of signatures and of fetching from a URL.
inline constexpr uint32_t MKROM_GRID = 65536;

// Whether this run aligns: asked for, refused, or by default for signed
// images.
bool mkrom_grid_aligns(const MkromSettings& s);

// Whether the block after index gets its payload on the grid: the run
// aligns and that next block is a flash block (non-flash blocks are never
// fetched by erase block, so padding before them would be waste).
bool mkrom_grid_before_next(const MkromSettings& s, size_t index);

// The zero bytes to put at end (where the next block header would go) so
// that the next payload, one header later, starts on the grid; a multiple
// of 16 like every total.
uint32_t mkrom_grid_gap(uint64_t end);

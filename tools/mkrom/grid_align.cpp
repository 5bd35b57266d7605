// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/grid_align.h"

#include "format/format.h"

// Decides which blocks get padding after them and how much; with the default setting, only a run
// with a signing key pads.
bool mkrom_grid_aligns(const MkromSettings& s) {
  if (s.grid_align == MKROM_GRID_DEFAULT) return !s.sign_key.empty();
  return s.grid_align == MKROM_GRID_ON;
}

bool mkrom_grid_before_next(const MkromSettings& s, size_t index) {
  if (s.kind != MKROM_OUTPUT_ROM || !mkrom_grid_aligns(s) || index + 1 >= s.blocks.size()) return false;
  const uint32_t type = s.blocks[index + 1].type;
  return type == ROM_BLK_TYPE_NAND_RAW || type == ROM_BLK_TYPE_NAND_OOB || type == ROM_BLK_TYPE_NOR_RAW;
}

// A payload at 66048 lies 512 past the grid, so the gap is 65024; the outer modulo turns 65536
// into 0 for one already aligned.
uint32_t mkrom_grid_gap(uint64_t end) {
  const uint64_t payload = end + ROM_HEADER_SIZE;
  return static_cast<uint32_t>((MKROM_GRID - payload % MKROM_GRID) % MKROM_GRID);
}

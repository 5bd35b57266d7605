// SPDX-License-Identifier: Apache-2.0
// Erasing a partition before it is written, erase block by erase block,
// with bad erase blocks left alone.
#pragma once

#include <cstdint>

#include "common/result.h"

// Erases every erase block from start up to, not including, end (both
// clamped to the partition), skipping bad blocks. Returns BK_OK, or BK_ERRNO
// when the geometry cannot be read or the bad-block state cannot be learnt
// (at once), or when an erase block failed to erase (reported, and the
// others erased all the same); BK_STOPPED when a stop was requested between
// two erase blocks.
// With mark_bad, a NAND erase block whose erase fails with EIO is marked bad
// (MEMSETBADBLOCK) with one line and does not fail the erase: the writers
// then pass over it like any bad block.
int mtd_erase(int fd, uint32_t start, uint32_t end, bool verbose, bool mark_bad = false);

// --markbad after a MEMERASE that failed: a NAND erase block whose erase
// failed with EIO is worn out and is marked bad, with one line. True when
// it was; false (after a line when the mark itself failed) when the
// failure stands. errno must still be the erase's.
bool mtd_mark_erase_failure_bad(int fd, uint32_t at, bool nand, bool mark_bad);

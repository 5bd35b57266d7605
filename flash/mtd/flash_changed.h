// SPDX-License-Identifier: Apache-2.0
// --changed-only: an erase block is erased and programmed only when what it
// holds differs from what the installation would leave there.
//
// Re-installing what the flash already holds (a factory line flashing a
// board again, the run after an interrupted one, an update that changes one
// partition of several) then costs reads instead of erases and programs:
// faster, and no wear on blocks whose content stays.
//
// The comparison follows the writer's own mapping, chunk by chunk: a chunk
// is one erase block of data, and it goes to the first good erase block at
// or after the device offset, bad ones passed over as the NAND writer passes
// them. What must be there is what the writer and the erase before it leave:
// the chunk's pages (a short last page padded with 0xFF), in the OOB layout
// the free OOB bytes the writer places, and 0xFF in the rest of the erase
// block. A read that fails, or that the ECC statistics count as failed
// (the character device hands uncorrectable data over all the same), makes
// the block count as changed. In a simulation run the simulation file is
// compared instead, at the place where the chunk goes in it; a dry run with
// --geometry takes its bad blocks from the description, as the writers do.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "flash/mtd/mtd_target.h"

// What a run's comparisons decided, summed over its blocks.
struct FlashChangedTally {
  int32_t kept = 0;       // erase blocks left as they were: no erase, no program
  int32_t rewritten = 0;  // erase blocks of data that differed: erased and programmed
  int32_t erased = 0;     // erase blocks past the data that held something: erased
};

struct FlashChanged {
  int device;
  int output;          // the simulation file, or -1 in a real run
  MtdKind kind;
  int32_t layout;      // FLASH_DATA_RAW or FLASH_DATA_OOB
  bool verbose;        // a line per erase block: kept or rewritten, and why
  bool mark_bad;       // --markbad: an erase that fails with EIO marks the block bad
  bool dry;            // discard mode: compare and count, erase and write nothing
  const char* where;   // the simulation file's name, or the device path
  uint8_t* buffer;     // buffer_size bytes
  uint32_t buffer_size;  // at least the chunk size and the erase size
  FlashChangedTally* tally;
};

// Called before a chunk of length bytes is handed to the writer at *offset.
// Returns 1 when the chunk is already there: nothing is written, *offset
// is advanced as the writer would advance it, the writer's lines for the
// bad blocks passed over are printed, and the simulation file stands past
// the chunk. Returns 0 when the writer must write it: on the device the
// erase block it goes to has been erased (or the writer will refuse the
// chunk before programming anything, for reasons it reports itself).
// BK_FAILED after a line (an erase that failed). In discard mode (dry)
// nothing is erased or written and the result is 1, with *offset advanced
// whether the chunk differs or not.
int32_t flash_changed_chunk(const FlashChanged& changed, const uint8_t* data, uint32_t length, uint32_t* offset);

// After a block's data on the device: every good erase block from offset
// (rounded up to an erase block) to the partition's end is erased unless it
// already reads as erased, data and OOB bytes all 0xFF. BK_OK, BK_STOPPED
// on a stop request between two erase blocks, BK_ERRNO after the erase's
// lines (a failed bad-block query, an erase that failed).
int32_t flash_changed_rest(int device, bool verbose, bool mark_bad, uint32_t offset, FlashChangedTally* tally);

// After a block's data in a simulation run: the file ends where the data
// end, as a file created anew would. BK_OK, or BK_FAILED after a line.
int32_t flash_changed_cut_file(int output);

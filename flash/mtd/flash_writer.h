// SPDX-License-Identifier: Apache-2.0
// The flash writers and the one contract they keep.
//
// A writer takes one chunk, positions the device itself, and advances the
// caller's device offset past what it wrote (bad erase blocks it skipped
// included), so consecutive calls continue where the previous one stopped.
// The geometry is read afresh on every call. Data go to the simulation file
// when there is one, to the device otherwise; the device then still answers
// the geometry and bad-block queries and is positioned, but is not written.
#pragma once

#include <cstdint>

#include "common/result.h"

inline constexpr int32_t FLASH_DATA_RAW = 5;  // page data only
inline constexpr int32_t FLASH_DATA_OOB = 6;  // every page followed by its OOB bytes

// Where and how a writer writes: the same for every chunk of a block.
struct FlashWriteTo {
  int device;      // the chip: geometry, bad-block answers, positioning
  int simulation;  // the simulation file that receives the data, or -1
  int32_t layout;  // FLASH_DATA_RAW or FLASH_DATA_OOB (the NAND writer only)
  bool verbose;
  // --markbad (NAND, on the chip only): a page (or its OOB bytes) whose
  // program fails with EIO marks its erase block bad (MEMSETBADBLOCK); what
  // this call put into that block is written again from the start of the
  // next good block, which is erased first, and the call goes on. Data that
  // then no longer fit end it with the "did not fit" failure.
  bool mark_bad;
  // The simulation file's name, for the line of a write that fails because
  // it cannot grow; nullptr outside a simulation run.
  const char* simulation_name = nullptr;
};

// The one contract of every writer: BK_OK, or a negative result after the
// writer's own line, with errno telling the kind of failure (a system
// call's, or the one flash_refuse set for a refusal no call reported). The
// caller passes every negative result on as a failed write; the values
// only tell the writers' failures apart where a test looks at them (the
// NAND writer: BK_ERRNO; the plain writer: BK_EIO for I/O, BK_EINVAL for a
// chunk that cannot be placed, BK_FAILED when the data ran past the end).
using FlashWriter = int32_t (*)(const FlashWriteTo& to, const uint8_t* data, int32_t length,
                                uint32_t* device_offset);

// The page and OOB sizes mtd_write_nand handles (512/16, 256/8, 2048/64):
// their OOB areas fit its buffers and the kernel can describe their layout.
bool mtd_nand_geometry_accepted(uint32_t writesize, uint32_t oobsize);

// NAND: page by page, bad erase blocks skipped, OOB free regions placed by
// the driver's layout.
int32_t mtd_write_nand(const FlashWriteTo& to, const uint8_t* data, int32_t length, uint32_t* device_offset);

// Every other device: writesize units straight through, no bad-block or OOB
// handling.
int32_t mtd_write_plain(const FlashWriteTo& to, const uint8_t* data, int32_t length, uint32_t* device_offset);

// SPDX-License-Identifier: Apache-2.0
// The two flash writers and their common calling shape.
//
// A writer takes one chunk, positions the device itself, and advances the
// caller's device offset past what it wrote (bad erase blocks it skipped
// included), so consecutive calls continue where the previous one stopped.
// The geometry is read afresh on every call. Data go to `simulation` when it
// is a descriptor (the simulation file), to the device when it is negative;
// the device then still answers the geometry and bad-block queries and is
// positioned, but is not written.
#pragma once

#include <cstdint>

#include "common/result.h"

inline constexpr int32_t FLASH_DATA_RAW = 5;  // page data only
inline constexpr int32_t FLASH_DATA_OOB = 6;  // every page followed by its OOB bytes

// BK_OK on success, negative after the writer's own line.
using FlashWriter = int32_t (*)(int device, const uint8_t* data, int32_t length, uint32_t* device_offset,
                                int32_t layout, int32_t verbose, int simulation);

// NAND: page by page, bad erase blocks skipped, OOB free regions placed by
// the driver's layout. Every failure is BK_ERRNO.
// The page and OOB sizes mtd_write_nand handles (512/16, 256/8, 2048/64):
// their OOB areas fit its buffers and the kernel can describe their layout.
bool mtd_nand_geometry_accepted(uint32_t writesize, uint32_t oobsize);

int32_t mtd_write_nand(int device, const uint8_t* data, int32_t length, uint32_t* device_offset, int32_t layout,
                       int32_t verbose, int simulation);

// The same with --markbad: a page (or its OOB bytes) whose program fails
// with EIO marks its erase block bad (MEMSETBADBLOCK); what this call put
// into that block is written again from the start of the next good block,
// which is erased first, and the call goes on. Data that then no longer fit
// end it with the "did not fit" failure.
int32_t mtd_write_nand_markbad(int device, const uint8_t* data, int32_t length, uint32_t* device_offset,
                               int32_t layout, int32_t verbose, int output);

// Every other device: writesize units straight through, no bad-block or OOB
// handling. BK_EIO for I/O failures, BK_EINVAL for a chunk that cannot be placed, BK_FAILED
// when the data ran past the device's end.
int32_t mtd_write_plain(int device, const uint8_t* data, int32_t length, uint32_t* device_offset, int32_t layout,
                        int32_t verbose, int simulation);

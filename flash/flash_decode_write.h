// SPDX-License-Identifier: Apache-2.0
// The decode-and-write engine of one block: the stored payload is decoded by
// codec into flash_sink, which writes full chunks; the partly filled last
// chunk is then padded up to the alignment unit and written.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "flash/install_plan.h"
#include "flash/flash_block_job.h"
#include "flash/progress_meter.h"

// What the writing of a block reads of the install plan.
struct FlashWriteOptions {
  bool verbose = false;
  bool discard = false;       // gather and count, but write nothing
  bool readback = false;      // compare every written chunk with the flash
  bool mark_bad = false;      // mark an erase block bad whose program fails with EIO
  bool changed_only = false;  // compare every chunk with the flash first, write only what differs
  uint8_t pad_byte = 0xFF;    // the padding of the last chunk
};

FlashWriteOptions flash_write_options(const InstallPlan& plan);

// Returns the decoded bytes handed on (written, or counted in discard mode)
// without the pad bytes, or a negative value after a reported failure:
// BK_ENOMEM allocation, BK_EINVAL a payload type codec does not decode,
// BK_STOPPED a stop request at a chunk boundary, BK_CHANGED (without a
// line) bytes of the image refused as changed, BK_FAILED otherwise
// (including a chunk size that is not a multiple of the alignment unit,
// which could not hold a padded tail). With changed_only every chunk is
// first compared with the flash (or the simulation file) and written only
// when it differs; the decisions are added to the job's tally when it has
// one. The partition's room (its erase blocks in whole chunks) bounds what
// a stream of open size allocates. meter, when given, is told after every
// piece of the payload taken; data_end, when given, receives the device
// offset past the block's data, where the erase blocks that the data do not
// reach begin.
int32_t flash_decode_write(const FlashBlockJob& job, const FlashWriteOptions& options,
                           ProgressMeter* meter = nullptr, uint32_t* data_end = nullptr);

// SPDX-License-Identifier: Apache-2.0
// The decode-and-write engine of one block: the stored payload is decoded by
// its cypher type into flash_sink, which writes full chunks; the partly
// filled last chunk is then padded up to the alignment unit and written.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "common/run_settings.h"
#include "flash/mtd/flash_changed.h"
#include "flash/progress_meter.h"
#include "format/format.h"

// kind is the device's MTD kind; output the simulation file or -1. Reads the
// settings verbose, discard and pad_byte. Returns the decoded bytes handed
// on (written, or counted in discard mode) without the pad bytes, or a
// negative value after a reported failure: BK_ENOMEM allocation, BK_EINVAL a cypher type
// outside the table, BK_FAILED otherwise (including a chunk size that is not a
// multiple of the alignment unit, which could not hold a padded tail).
// With changed_only every chunk is first compared with the flash (or the
// simulation file) and written only when it differs; the decisions are
// added to tally when given. data_end, when given, receives the device
// offset past the block's data, where the erase blocks that the data do not
// reach begin. output_limit: the most decoded bytes the partition can take
// (0: none known); it bounds what an open-size LZMA stream allocates.
// meter, when given, is told after every piece of the payload taken.
int32_t flash_decode_write(const BlockHeader& header, int image, int32_t payload_offset, uint32_t length,
                           int32_t kind, int device, uint32_t chunk_size, uint32_t align_unit, int output,
                           const RunSettings& settings, FlashChangedTally* tally = nullptr,
                           uint32_t* data_end = nullptr, uint64_t output_limit = 0,
                           ProgressMeter* meter = nullptr);

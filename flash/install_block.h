// SPDX-License-Identifier: Apache-2.0
// Installing one block of an image into its MTD partition: the type and
// selection decide whether it is a flash block to install at all; the
// partition is opened, erased (real runs) and written by flash_decode_write.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "flash/install_plan.h"
#include "flash/flash_block_job.h"
#include "flash/mtd/flash_changed.h"
#include "flash/install_outcome.h"
#include "flash/progress_meter.h"
#include "format/format.h"

// 1 when the block with this id is to be installed: every block without
// -o, else only the ids given with it.
int block_selected(int32_t id, const InstallPlan& plan);

// How a block of this type is cut into writer calls on a partition of this
// kind and geometry (FlashChunking, flash/flash_block_job.h).
FlashChunking flash_chunking(MtdKind kind, uint32_t type, bool block_align, uint32_t erasesize,
                             uint32_t writesize, uint32_t oobsize);

// Returns the decoded byte count of an installed block, 0 for a block that
// is passed over, a negative value for a failed block (a bin block, a type
// outside the table, a target that cannot be opened or erased, a decoding or
// writing failure). With changed_only the partition is not erased as a
// whole: each erase block is compared and rewritten only when it differs,
// the ones past the data erased only when they are not erased already; the
// decisions are added to tally when given. outcome, when given (with the
// block's index, id, type and name filled in), gets the status, the reason,
// the bytes and the partition; watch, when given, follows the data as they go
// to flash.
int32_t install_block(const FlashBlock& block, const InstallPlan& plan, FlashChangedTally* tally = nullptr,
                      BlockOutcome* outcome = nullptr, const ProgressWatch* watch = nullptr);

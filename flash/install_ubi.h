// SPDX-License-Identifier: Apache-2.0
// Installing a ubi block: the partition's erase counters are read first,
// then the image is decoded erase block by erase block into the UBI writer
// (flash/ubi/ubi_writer.h), which gives every block its own count plus one,
// and the blocks past the image an EC header alone. Nothing is erased as a
// whole beforehand: the counters the erase would destroy are what this
// installation keeps.
#pragma once

#include <cstdint>

#include "flash/install_plan.h"
#include "flash/flash_block_job.h"
#include "flash/progress_meter.h"

// The decoded byte count, or a negative result after the lines that say
// why: a partition attached to UBI (real runs), one that is not NAND or
// whose bad blocks cannot be read, an image that does not suit the
// partition (checked on its first two erase blocks before anything is
// written), one that is not made of whole erase blocks or does not fit,
// an erase or a write that failed; BK_STOPPED on a stop request between
// two erase blocks. index names the block in the refusal lines.
int32_t install_ubi_block(const FlashBlockJob& job, const InstallPlan& plan, int32_t index,
                          ProgressMeter* meter);

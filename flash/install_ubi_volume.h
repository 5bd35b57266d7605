// SPDX-License-Identifier: Apache-2.0
// Installing a ubi-volume block: its decoded contents replace those of one
// volume of an attached UBI device, through the kernel's volume update
// (UBI_IOCVOLUP), as ubiupdatevol does. UBI itself makes the update
// all-or-nothing: until every announced byte is written it keeps the
// volume marked and refuses to read it, so a volume never holds half of
// the old and half of the new contents. The other volumes are untouched.
//
// A simulation run writes the contents into the simulation file of the
// block instead and does not look at UBI (a workstation has none); a
// discard run decodes and counts.
#pragma once

#include <cstdint>

#include "flash/install_plan.h"
#include "flash/flash_block_job.h"
#include "flash/progress_meter.h"

// The decoded byte count, or a negative result after its lines: no UBI
// device on the partition, no such volume, one too small, a payload whose
// size is not stated, an update or a write that failed.
int32_t install_ubi_volume_block(const FlashBlock& block, const InstallPlan& plan, int32_t index,
                                 ProgressMeter* meter);

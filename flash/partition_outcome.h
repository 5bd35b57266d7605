// SPDX-License-Identifier: Apache-2.0
// What the device holds after an installation, partition by partition:
// every flash block the run was to install, and whether its partition is
// untouched, erased, erased and partly written, or new. After a failed run
// that is what an operator must know to tell what to run again.
#pragma once

#include <vector>

#include "flash/install_outcome.h"
#include "flash/install_plan.h"
#include "flash/preflight.h"

// Fills outcome->partitions from the pre-flight's records (the blocks it
// let through or refused, in image order) and what the walk recorded of
// each block it reached; a block the walk never reached is untouched.
void install_outcome_partitions(const std::vector<PreflightBlock>& planned, InstallOutcome* outcome);

// For records that got no verdict (a walk that ended before the
// pre-flight's check): marks those the plan would pass over (not flash
// blocks, or not selected by -o), so that only the others are named.
void install_mark_passed_over(std::vector<PreflightBlock>* blocks, const InstallPlan& plan);

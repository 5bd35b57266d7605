// SPDX-License-Identifier: Apache-2.0
// What the device holds after an installation, partition by partition:
// every flash block the run was to install, and whether its partition is
// untouched, erased, erased and partly written, or new. After a failed run
// that is what an operator must know to tell what to run again.
#pragma once

#include <vector>

#include "flash/install_outcome.h"
#include "flash/preflight.h"

// Fills outcome->partitions from the pre-flight's records (the blocks it
// let through or refused, in image order) and what the walk recorded of
// each block it reached; a block the walk never reached is untouched.
void install_outcome_partitions(const std::vector<PreflightBlock>& planned, InstallOutcome* outcome);

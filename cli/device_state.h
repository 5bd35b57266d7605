// SPDX-License-Identifier: Apache-2.0
// The line that ends every failed installation: what the device now holds,
// partition by partition ("mtd1 kernel: new; mtd2 rootfs: erased, partly
// written; mtd3 data: untouched"), so that an operator knows what a failed
// run left and what to run again.
#pragma once

#include <cstdio>

#include "flash/install_outcome.h"

// The line, from the outcome's partitions; nothing when the run was to
// install none (the image could not be opened, or named none).
void cli_print_device_state(FILE* out, const InstallOutcome& outcome);

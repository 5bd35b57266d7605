// SPDX-License-Identifier: Apache-2.0
// The line at the end of every installation, read from its outcome record.
#pragma once

#include <cstdio>

#include "flash/install_outcome.h"

// "installed N blocks, M bytes in T s", then per failed block
// "failed: block I (NAME) on PARTITION: REASON" and, when the walk stopped
// before the image's end, "not installed: block I and every block after
// it". The block names are shown with bytes outside printable ASCII as '?'.
void cli_print_summary(FILE* out, const InstallOutcome& outcome);

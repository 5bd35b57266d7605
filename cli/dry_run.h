// SPDX-License-Identifier: Apache-2.0
// Dry runs without the device: --geometry describes the partitions that a
// simulation run (-m) takes its geometry and bad blocks from, in place of
// the machine's MTD devices.
#pragma once

#include "cli/run_settings.h"

// Reads every --geometry of the settings and hands the described partitions
// to the platform layer. Returns BK_OK (also when there is none), or
// BK_FAILED after one line on what is wrong: a description that does not
// read, or --geometry without -m, which would otherwise let a real
// installation trust a geometry that the device never gave.
int cli_use_geometry(const RunSettings& settings);

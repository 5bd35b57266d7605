// SPDX-License-Identifier: Apache-2.0
// The entry of burnkit: command line, process preparation, one mode, exit
// status.
#pragma once

// Returns the exit status: 0 after a successful run, 1 when the mode failed.
int cli_main(int argc, char** argv);

// SPDX-License-Identifier: Apache-2.0
// mkrom's command line, read with getopt_long into MkromSettings.
#pragma once

#include "tools/mkrom/settings.h"

// What mkrom does after reading its command line: an outcome of its own,
// not a result code.
enum MkromArgsResult {
  MKROM_ARGS_FAILED = -1,  // a line was printed; exit status 2 (MKROM_EXIT_USAGE)
  MKROM_ARGS_RUN = 0,      // settings complete: build
  MKROM_ARGS_DONE = 1,     // --help or --version printed; exit status 0
};

MkromArgsResult mkrom_parse_args(int argc, char** argv, MkromSettings* settings);

// mkrom's exit statuses, as burnkit's: 2 for a refused command line.
inline constexpr int MKROM_EXIT_OK = 0;
inline constexpr int MKROM_EXIT_FAILED = 1;
inline constexpr int MKROM_EXIT_USAGE = 2;

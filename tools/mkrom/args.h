// SPDX-License-Identifier: Apache-2.0
// mkrom's command line, read with getopt_long into MkromSettings.
#pragma once

#include "common/result.h"
#include "tools/mkrom/settings.h"

enum MkromArgsResult {
  MKROM_ARGS_FAILED = BK_ERRNO,  // a line was printed; exit status 1
  MKROM_ARGS_RUN = 0,      // settings complete: build
  MKROM_ARGS_DONE = 1,     // --help or --version printed; exit status 0
};

MkromArgsResult mkrom_parse_args(int argc, char** argv, MkromSettings* settings);

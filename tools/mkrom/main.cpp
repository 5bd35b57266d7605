// SPDX-License-Identifier: Apache-2.0
// mkrom: builds ROM images and stand-alone block files for burnkit.
#include "tools/mkrom/args.h"
#include "tools/mkrom/build.h"

int main(int argc, char** argv) {
  MkromSettings settings;
  MkromArgsResult parsed = mkrom_parse_args(argc, argv, &settings);
  if (parsed != MKROM_ARGS_RUN) return parsed == MKROM_ARGS_DONE ? 0 : 1;
  return mkrom_build(settings, MkromLimits{}) == 0 ? 0 : 1;
}

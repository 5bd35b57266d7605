// SPDX-License-Identifier: Apache-2.0
// mkrom: builds ROM images and stand-alone block files for burnkit.
#include <csignal>

#include "tools/mkrom/args.h"
#include "tools/mkrom/build.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write fails with EFBIG and is
  // reported, and the half-written output is removed; at SIGXFSZ's default
  // action the process would end at once, leaving it behind, without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  MkromSettings settings;
  MkromArgsResult parsed = mkrom_parse_args(argc, argv, &settings);
  if (parsed != MKROM_ARGS_RUN) return parsed == MKROM_ARGS_DONE ? MKROM_EXIT_OK : MKROM_EXIT_USAGE;
  return mkrom_build(settings, MkromLimits{}) == 0 ? MKROM_EXIT_OK : MKROM_EXIT_FAILED;
}

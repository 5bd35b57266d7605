// SPDX-License-Identifier: Apache-2.0
// The line at the end of every installation, read from its outcome record.
#pragma once

#include <cstdio>

#include "cli/run_settings.h"
#include "flash/install_outcome.h"

// What kind of run it was, for the words of its first line.
struct CliSummaryRun {
  bool simulate = false;      // -m: the data went into fake-mtd* files
  bool discard = false;       // -z: decoded, nothing written
  bool changed_only = false;  // --changed-only: erase blocks were compared first
};
CliSummaryRun cli_summary_run(const RunSettings& settings);

// First what happened, in its own words:
//   "installed N blocks, M bytes in T s"
//   "simulated (dry run): N blocks, M bytes into fake-mtd* files in T s"
//   "decoded, nothing written (-z): N blocks, M bytes in T s" (and, on a
//     device, "; their partitions were erased")
//   "nothing to write (all K erase blocks unchanged): N blocks, M bytes
//     compared in T s" (--changed-only, when nothing differed)
// with "1 block" and "1 byte" in the singular. That line is left out when
// the run installed nothing because of an error: a line that starts with
// "installed" is never a failure. Then per failed block that no line named
// yet "failed: block I (NAME) on PARTITION: REASON"; after a refusal of the
// pre-flight "nothing installed: ..."; when the walk stopped before the
// image's end "not installed: block I and every block after it"; when -s
// went on past every block and each failed "nothing installed: every block
// to install failed". A run that
// never walked its image (not there, not an image) gets no summary: its own
// line said why. The block names are shown with bytes outside printable
// ASCII as '?'.
void cli_print_summary(FILE* out, const InstallOutcome& outcome, const CliSummaryRun& run);

// SPDX-License-Identifier: Apache-2.0
#include "cli/dry_run.h"

#include <cstdio>

#include "cli/texts.h"
#include "common/report.h"
#include "common/result.h"
#include "flash/described/mtd_chip_desc.h"
#include "flash/described/mtd_platform_described.h"

namespace {

// Long enough for a description with a few bad blocks and OOB regions.
constexpr size_t kQuotedText = 80;

int refuse(const char* text, const char* why) {
  bk_report(CLI_MSG_GEOMETRY_BAD, mtd_chip_quoted(text, kQuotedText).c_str(), why);
  return BK_FAILED;
}

}  // namespace

int cli_use_geometry(const RunSettings& s) {
  if (s.geometry_count == 0) return BK_OK;
  if (!s.simulate) {
    bk_report(CLI_MSG_GEOMETRY_WITHOUT_SIMULATE);
    return BK_FAILED;
  }
  // A dry run is for workstations and firmware builds: stopping every other
  // process, restarting or detaching would act on that machine.
  if (s.kill_others || s.reboot || s.background) {
    bk_report("%s", CLI_MSG_GEOMETRY_ACTS);
    return BK_FAILED;
  }
  if (s.geometry_count > RUN_GEOMETRY_MAX) {
    bk_report(CLI_MSG_GEOMETRY_TOO_MANY, RUN_GEOMETRY_MAX);
    return BK_FAILED;
  }
  MtdChip chip;
  char why[MTD_CHIP_WHY_SIZE];
  for (int i = 0; i < s.geometry_count; ++i) {
    MtdChipPart part;
    if (!mtd_parse_chip_part(s.geometry[i], &part, why, sizeof why) || !mtd_chip_add(&chip, part, why, sizeof why)) {
      return refuse(s.geometry[i], why);
    }
  }
  mtd_platform_describe(chip);
  return BK_OK;
}

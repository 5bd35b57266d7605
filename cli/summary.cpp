// SPDX-License-Identifier: Apache-2.0
#include "cli/summary.h"

#include "cli/progress_view.h"
#include "cli/texts.h"
#include "common/report.h"

void cli_print_summary(FILE* out, const InstallOutcome& outcome) {
  if (!bk_report_at_line_start()) std::fputc('\n', out);
  std::fprintf(out, CLI_MSG_SUMMARY, install_outcome_count(outcome, BLOCK_INSTALLED),
               static_cast<long long>(install_outcome_bytes(outcome)), outcome.seconds);
  for (const BlockOutcome& b : outcome.blocks) {
    if (b.status != BLOCK_FAILED) continue;
    const std::string name = cli_printable(b.name.c_str(), b.name.size());
    if (b.partition.empty()) {
      std::fprintf(out, CLI_MSG_SUMMARY_FAILED, b.index, name.c_str(), b.reason);
    } else {
      const std::string partition = cli_printable(b.partition.c_str(), b.partition.size());
      std::fprintf(out, CLI_MSG_SUMMARY_FAILED_ON, b.index, name.c_str(), partition.c_str(), b.reason);
    }
  }
  if (!outcome.walk_ended && outcome.stopped_at >= 0) std::fprintf(out, CLI_MSG_SUMMARY_NOT_INSTALLED, outcome.stopped_at);
  std::fflush(out);
}

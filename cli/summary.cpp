// SPDX-License-Identifier: Apache-2.0
#include "cli/summary.h"

#include "cli/progress_view.h"
#include "cli/texts.h"
#include "common/plural.h"
#include "common/report.h"

CliSummaryRun cli_summary_run(const RunSettings& settings) {
  CliSummaryRun run;
  run.simulate = settings.simulate;
  run.discard = settings.discard;
  run.changed_only = settings.changed_only;
  return run;
}

namespace {

bool any_failed(const InstallOutcome& outcome) { return install_outcome_count(outcome, BLOCK_FAILED) > 0; }

// The first line: what happened to the partitions.
void print_done(FILE* out, const InstallOutcome& outcome, const CliSummaryRun& run) {
  const int blocks = install_outcome_count(outcome, BLOCK_INSTALLED);
  const long long bytes = static_cast<long long>(install_outcome_bytes(outcome));
  const char* block_word = bk_plural(blocks, "block", "blocks");
  const char* byte_word = bk_plural(bytes, "byte", "bytes");
  const ChangedCount& c = outcome.changed;
  if (run.changed_only && blocks > 0 && c.rewritten == 0 && c.erased == 0) {
    char kept[48];
    std::snprintf(kept, sizeof kept, c.kept == 1 ? CLI_SUMMARY_ONE_ERASE_BLOCK : CLI_SUMMARY_ALL_ERASE_BLOCKS, c.kept);
    std::fprintf(out, CLI_MSG_SUMMARY_UNCHANGED, kept, blocks, block_word, bytes, byte_word, outcome.seconds);
  } else if (run.discard) {
    // Only a real run without --changed-only erases before it discards.
    const bool erased = !run.simulate && !run.changed_only && blocks > 0;
    std::fprintf(out, CLI_MSG_SUMMARY_DISCARDED, blocks, block_word, bytes, byte_word, outcome.seconds,
                 erased ? CLI_MSG_SUMMARY_DISCARD_ERASED : "");
  } else if (run.simulate) {
    std::fprintf(out, CLI_MSG_SUMMARY_SIMULATED, blocks, block_word, bytes, byte_word, outcome.seconds);
  } else {
    std::fprintf(out, CLI_MSG_SUMMARY, blocks, block_word, bytes, byte_word, outcome.seconds);
  }
}

}  // namespace

void cli_print_summary(FILE* out, const InstallOutcome& outcome, const CliSummaryRun& run) {
  // Not opened, not an image, or nothing in it: the line that said so is
  // the whole story.
  const bool walked = outcome.refused ? outcome.preflight_blocks > 0 : !outcome.blocks.empty() || outcome.walk_ended;
  if (!walked) return;
  if (!bk_report_at_line_start()) std::fputc('\n', out);
  const bool installed_any = install_outcome_count(outcome, BLOCK_INSTALLED) > 0;
  const bool failed = outcome.refused || any_failed(outcome) || !outcome.walk_ended;
  if (!outcome.refused && (installed_any || !failed)) print_done(out, outcome, run);
  for (const BlockOutcome& b : outcome.blocks) {
    if (b.status != BLOCK_FAILED || b.named) continue;
    const std::string name = cli_printable(b.name.c_str(), b.name.size());
    if (b.partition.empty()) {
      std::fprintf(out, CLI_MSG_SUMMARY_FAILED, b.index, name.c_str(), b.reason);
    } else {
      const std::string partition = cli_printable(b.partition.c_str(), b.partition.size());
      std::fprintf(out, CLI_MSG_SUMMARY_FAILED_ON, b.index, name.c_str(), partition.c_str(), b.reason);
    }
  }
  if (outcome.refused) {
    std::fputs(CLI_MSG_SUMMARY_REFUSED, out);
  } else if (!outcome.walk_ended && outcome.stopped_at >= 0) {
    std::fprintf(out, CLI_MSG_SUMMARY_NOT_INSTALLED, outcome.stopped_at);
  } else if (failed && !installed_any) {
    std::fputs(CLI_MSG_SUMMARY_ALL_FAILED, out);
  }
  std::fflush(out);
}

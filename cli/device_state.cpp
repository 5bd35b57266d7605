// SPDX-License-Identifier: Apache-2.0
#include "cli/device_state.h"

#include <string>

#include "cli/progress_view.h"

void cli_print_device_state(FILE* out, const InstallOutcome& outcome) {
  if (outcome.partitions.empty()) return;
  std::string line;
  for (const PartitionOutcome& p : outcome.partitions) {
    // The line is empty only before the first partition, so the separator never leads or trails.
    if (!line.empty()) line += "; ";
    line += "mtd" + std::to_string(p.id) + " " + cli_printable(p.name.c_str(), p.name.size()) + ": " +
            partition_left_words(p.left);
  }
  std::fprintf(out, "%s\n", line.c_str());
  // Flushed at once, so the line does not wait in the buffer of out while the caller goes on.
  std::fflush(out);
}

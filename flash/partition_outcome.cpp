// SPDX-License-Identifier: Apache-2.0
#include "flash/partition_outcome.h"

#include "format/format.h"
#include "format/vocab.h"

void install_outcome_partitions(const std::vector<PreflightBlock>& planned, InstallOutcome* outcome) {
  if (outcome == nullptr) return;
  outcome->partitions.clear();
  for (const PreflightBlock& block : planned) {
    // Blocks that go to no partition, or that -o leaves out.
    if (block.verdict == PREFLIGHT_PASSED_OVER) continue;
    const RomBlockTypeInfo* type = rom_block_type(block.header.type);
    if (type == nullptr || type->role != ROM_ROLE_FLASH) continue;
    PartitionOutcome partition;
    partition.id = block.header.id;
    partition.name = rom_text(block.header.name, sizeof block.header.name).text;
    for (const BlockOutcome& walked : outcome->blocks) {
      if (walked.index == block.index) partition.left = walked.left;
    }
    outcome->partitions.push_back(partition);
  }
}

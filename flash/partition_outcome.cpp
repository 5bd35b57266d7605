// SPDX-License-Identifier: Apache-2.0
#include "flash/partition_outcome.h"

#include "flash/install_block.h"
#include "format/format.h"
#include "format/vocab.h"

namespace {

bool flash_block(const BlockHeader& header) {
  const RomBlockTypeInfo* type = format_block_type(header.type);
  return type != nullptr && type->role == ROM_ROLE_FLASH;
}

}  // namespace

void install_mark_passed_over(std::vector<PreflightBlock>* blocks, const InstallPlan& plan) {
  for (PreflightBlock& block : *blocks) {
    if (!flash_block(block.header) || !block_selected(block.header.id, plan)) block.verdict = PREFLIGHT_PASSED_OVER;
  }
}

void install_outcome_partitions(const std::vector<PreflightBlock>& planned, InstallOutcome* outcome) {
  if (outcome == nullptr) return;
  outcome->partitions.clear();
  for (const PreflightBlock& block : planned) {
    // Blocks that go to no partition, or that -o leaves out.
    if (block.verdict == PREFLIGHT_PASSED_OVER) continue;
    if (!flash_block(block.header)) continue;
    PartitionOutcome partition;
    partition.id = block.header.id;
    partition.name = format_text(block.header.name, sizeof block.header.name).text;
    for (const BlockOutcome& walked : outcome->blocks) {
      if (walked.index == block.index) partition.left = walked.left;
    }
    outcome->partitions.push_back(partition);
  }
}

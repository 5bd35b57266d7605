// SPDX-License-Identifier: Apache-2.0
#include "slots/slot_update.h"

#include <cerrno>

#include "common/report.h"
#include "common/result.h"
#include "flash/mtd/mtd_platform.h"
#include "slots/slot_texts.h"
#include "slots/slot_version.h"

int slot_resolve(const SlotTable& table, std::vector<SlotPartition>* partitions) {
  partitions->clear();
  int result = BK_OK;
  for (const SlotEntry& e : table.entries) {
    // A volume is found by the pre-flight, on the UBI device of its
    // block's partition: the table does not name that partition.
    if (!e.volume.empty()) {
      partitions->push_back({&e, -1});
      continue;
    }
    errno = 0;
    const int number = mtd_platform_find_named(e.partition.c_str());
    if (number < 0) {
      bk_report(errno == ENOTUNIQ ? SLOT_MSG_PARTITION_TWICE : SLOT_MSG_NO_PARTITION, e.slot, e.partition.c_str(),
                e.block.c_str());
      result = BK_FAILED;
    }
    partitions->push_back({&e, number < 0 ? -1 : number});
  }
  return result;
}

PartitionRoutes slot_routes(const std::vector<SlotPartition>& partitions, char target) {
  PartitionRoutes routes;
  for (const SlotPartition& p : partitions) {
    if (!p.entry->volume.empty()) {
      routes.closed_volumes.push_back(p.entry->volume);
      if (p.entry->slot == target) routes.volumes.push_back({p.entry->block, p.entry->volume});
      continue;
    }
    routes.closed.push_back(p.number);
    if (p.entry->slot == target) routes.named.push_back({p.entry->block, p.number});
  }
  return routes;
}

SlotState slot_state_read(const SlotEnv& env, char booted) {
  SlotState state;
  state.booted = booted;
  state.next = env.get(SLOT_VAR_SLOT);
  state.trial = env.get(SLOT_VAR_TRIAL) == "1";
  state.bootcount = env.get(SLOT_VAR_BOOTCOUNT);
  state.bootlimit = env.get(SLOT_VAR_BOOTLIMIT);
  state.version_a = env.get(slot_version_var('a').c_str());
  state.version_b = env.get(slot_version_var('b').c_str());
  return state;
}

namespace {

// The booted slot, or BK_FAILED after the line that says why it is not
// known: without it nothing says which partitions run the system.
int booted_slot(const SlotState& state) {
  if (state.booted == 'a' || state.booted == 'b') return BK_OK;
  bk_report("%s", state.booted == 0 ? SLOT_MSG_BOOTED_UNKNOWN : SLOT_MSG_BOOTED_BAD);
  return BK_FAILED;
}

// An image older than what runs is refused: a rollback to an old image
// with a known hole is what an attacker with an old signed image wants.
int version_check(const SlotState& state, const SlotInstallRequest& request, const SlotImage& image) {
  if (!image.signed_image) {
    if (request.allow_unsigned) return BK_OK;
    bk_report("%s", SLOT_MSG_UNSIGNED);
    return BK_FAILED;
  }
  const std::string& running = state.version(state.booted);
  // Nothing recorded for the booted slot (its first update): nothing to
  // compare with.
  if (running.empty() || !slot_version_valid(running) || request.allow_downgrade) return BK_OK;
  if (!image.version_vouched || !slot_version_valid(image.version)) {
    bk_report(SLOT_MSG_NO_VERSION, running.c_str(), state.booted);
    return BK_FAILED;
  }
  if (slot_version_compare(image.version, running) < 0) {
    bk_report(SLOT_MSG_DOWNGRADE, image.version.c_str(), running.c_str(), state.booted);
    return BK_FAILED;
  }
  return BK_OK;
}

}  // namespace

int slot_install_check(const SlotState& state, const SlotInstallRequest& request, const SlotImage& image,
                       char* target) {
  if (booted_slot(state) != BK_OK) return BK_FAILED;
  const char other = slot_other(state.booted);
  if (request.slot == state.booted) {
    bk_report(SLOT_MSG_BOOTED_SLOT, state.booted, other);
    return BK_FAILED;
  }
  // On trial, the other slot is the one the boot loader falls back to:
  // writing it would leave nothing to fall back to.
  if (state.trial && state.next_slot() == state.booted) {
    bk_report(SLOT_MSG_TRIAL_PENDING, state.booted, other);
    return BK_FAILED;
  }
  if (version_check(state, request, image) != BK_OK) return BK_FAILED;
  *target = other;
  return BK_OK;
}

std::vector<SlotVar> slot_install_vars(char target, const SlotImage& image) {
  const bool known = image.signed_image && image.version_vouched && slot_version_valid(image.version);
  return {
      {SLOT_VAR_SLOT, std::string(1, target)},
      {SLOT_VAR_TRIAL, "1"},
      {SLOT_VAR_BOOTCOUNT, "0"},
      {slot_version_var(target), known ? image.version : std::string()},
  };
}

int slot_mark_good_vars(const SlotState& state, std::vector<SlotVar>* vars) {
  vars->clear();
  if (booted_slot(state) != BK_OK) return BK_FAILED;
  const char next = state.next_slot();
  // A fresh board has no burnkit_slot yet: its boot script starts slot a.
  if (next != 0 && next != state.booted) {
    bk_report(SLOT_MSG_MARK_NOT_NEXT, next, state.booted);
    return BK_FAILED;
  }
  if (!state.trial && (state.bootcount.empty() || state.bootcount == "0")) {
    // Run at every boot: an environment that says it all already is not
    // written again, which would wear its erase blocks for nothing.
    bk_report(SLOT_MSG_ALREADY_GOOD, state.booted);
    return BK_OK;
  }
  *vars = {{SLOT_VAR_TRIAL, "0"}, {SLOT_VAR_BOOTCOUNT, "0"}};
  bk_report(SLOT_MSG_MARKED_GOOD, state.booted);
  return BK_OK;
}

int slot_rollback_vars(const SlotState& state, std::vector<SlotVar>* vars, char* next, bool* trial) {
  vars->clear();
  if (booted_slot(state) != BK_OK) return BK_FAILED;
  const char selected = state.next_slot();
  if (selected != 0 && selected != state.booted) {
    // An update that was never booted: the running slot stays.
    *next = state.booted;
    *trial = false;
  } else {
    *next = slot_other(state.booted);
    *trial = true;
  }
  *vars = {{SLOT_VAR_SLOT, std::string(1, *next)}, {SLOT_VAR_TRIAL, *trial ? "1" : "0"}, {SLOT_VAR_BOOTCOUNT, "0"}};
  return BK_OK;
}

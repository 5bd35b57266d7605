// SPDX-License-Identifier: Apache-2.0
#include "slots/slot_status.h"

#include <cstdio>

#include "slots/slot_texts.h"

namespace {

// Builds a status record from the partitions and the environment's state, then renders that record
// as text. slot_status_of makes two slot entries, a before b, and keeps the stored next value
// beside the per-slot next flags, so the text can tell an unset variable from a chosen slot. Each
// formatted piece passes through append, which cuts it at 511 characters.
template <typename... Args>
void append(std::string* out, const char* format, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  *out += line;
}

}  // namespace

SlotStatus slot_status_of(const std::vector<SlotPartition>& partitions, const SlotState& state) {
  // Any other booted value, such as '?', becomes 0, so neither slot is marked as booted.
  SlotStatus status{{}, state.booted == 'a' || state.booted == 'b' ? state.booted : char(0), state.next,
                    state.trial, state.bootcount, state.bootlimit};
  // A board whose environment has no burnkit_slot yet boots slot a.
  const char next = state.next.empty() ? 'a' : state.next_slot();
  for (const char slot : {'a', 'b'}) {
    SlotStatusSlot s{slot, state.version(slot), status.booted == slot, next == slot, {}};
    for (const SlotPartition& p : partitions) {
      if (p.entry->slot == slot) s.partitions.push_back({p.entry->block, p.entry->partition, p.number, p.entry->volume});
    }
    status.slots.push_back(s);
  }
  return status;
}

std::string slot_status_text(const SlotStatus& status) {
  std::string out;
  for (const SlotStatusSlot& s : status.slots) {
    // The trial note extends ", boots next", so it appears on that slot alone.
    append(&out, SLOT_STATUS_SLOT, s.slot, s.version.empty() ? "unknown" : s.version.c_str(),
           s.booted ? ", booted" : "", s.next ? ", boots next" : "", s.next && status.trial ? " on trial" : "");
    for (const SlotStatusPartition& p : s.partitions) {
      // A volume has no partition name or MTD number to show, so it gets a line of its own.
      if (!p.volume.empty()) {
        append(&out, SLOT_STATUS_VOLUME, p.block.c_str(), p.volume.c_str());
        continue;
      }
      char device[32] = "no such partition";
      // Number 2 gives "/dev/mtd2"; a negative number leaves the text above in place.
      if (p.number >= 0) std::snprintf(device, sizeof device, "/dev/mtd%d", p.number);
      append(&out, SLOT_STATUS_PART, p.block.c_str(), p.partition.c_str(), device);
    }
  }
  std::string trial;
  if (status.trial) {
    trial = ", trial pending (bootcount " + (status.bootcount.empty() ? std::string("0") : status.bootcount) +
            " of bootlimit " + (status.bootlimit.empty() ? std::string("unset") : status.bootlimit) + ")";
  }
  append(&out, SLOT_STATUS_NEXT, status.next.empty() ? "a (burnkit_slot unset)" : status.next.c_str(), trial.c_str());
  return out;
}

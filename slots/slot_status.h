// SPDX-License-Identifier: Apache-2.0
// --slot-status: each slot's partitions, the version it holds, which slot
// booted, which one boots next and whether a trial is pending, as one
// record that the text and the JSON document are both made from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "slots/slot_update.h"

struct SlotStatusPartition {
  std::string block;
  std::string partition;  // its MTD name
  int32_t number;         // -1: no one partition has the name
  std::string volume;     // a UBI volume (ubi:VOLUME), else empty
};

struct SlotStatusSlot {
  char slot;
  std::string version;  // empty: none recorded
  bool booted;
  bool next;
  std::vector<SlotStatusPartition> partitions;
};

struct SlotStatus {
  std::vector<SlotStatusSlot> slots;
  char booted;          // 'a', 'b' or 0
  std::string next;     // burnkit_slot as the environment has it
  bool trial;
  std::string bootcount;
  std::string bootlimit;
};

SlotStatus slot_status_of(const std::vector<SlotPartition>& partitions, const SlotState& state);

// The lines of --slot-status.
std::string slot_status_text(const SlotStatus& status);

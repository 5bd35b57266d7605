// SPDX-License-Identifier: Apache-2.0
// The decisions of an A/B update: where the slot partitions are, which
// slot an image may go into, whether it may go in at all (the booted slot
// is never written, an older image is refused), and the variables that
// hand a complete slot to the boot loader, mark it good or roll it back.
// Each function is handed what it reads: the table, the state read from
// the environment and the kernel command line, the image's vouched version.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/partition_routes.h"
#include "slots/slot_env.h"
#include "slots/slot_table.h"

// A table entry with the number of the partition its name finds; -1 when
// no partition (or more than one) has the name, and for a volume.
struct SlotPartition {
  const SlotEntry* entry;
  int32_t number;
};

// Finds every partition of the table by its MTD name. BK_OK, or BK_FAILED
// after one line per name that finds no one partition; partitions is
// complete either way (the status shows the missing ones).
int slot_resolve(const SlotTable& table, std::vector<SlotPartition>* partitions);

// The routes of an installation into target: the table's blocks to that
// slot's partitions and volumes, every slot partition and volume closed to
// the other blocks.
PartitionRoutes slot_routes(const std::vector<SlotPartition>& partitions, char target);

// What the environment and the command line say.
struct SlotState {
  char booted = 0;     // 'a', 'b', 0 unknown, '?' not one slot
  std::string next;    // burnkit_slot as it is
  bool trial = false;  // upgrade_available=1
  std::string bootcount;
  std::string bootlimit;
  std::string version_a;
  std::string version_b;
  const std::string& version(char slot) const { return slot == 'a' ? version_a : version_b; }
  // burnkit_slot as a slot: 'a', 'b', or 0 when unset or anything else.
  char next_slot() const { return next == "a" ? 'a' : next == "b" ? 'b' : 0; }
};

SlotState slot_state_read(const SlotEnv& env, char booted);

// The image as its check left it.
struct SlotImage {
  bool signed_image = false;
  bool version_vouched = false;  // the signature's comment names a version
  std::string version;           // that version (may be no dotted number)
};

struct SlotInstallRequest {
  char slot = 0;  // 'a', 'b', or 'i' for inactive
  bool allow_downgrade = false;
  bool allow_unsigned = false;
};
inline constexpr char SLOT_INACTIVE = 'i';

// Where the image may go: BK_OK with *target, or BK_FAILED after the line
// that says why (the booted slot unknown or asked for, a trial pending on
// it, an unsigned image, an older version). Nothing is written either way.
int slot_install_check(const SlotState& state, const SlotInstallRequest& request, const SlotImage& image,
                       char* target);

// The one store after a complete slot: select it, start its trial, and
// record its version (the image's dotted version, else none), that last.
std::vector<SlotVar> slot_install_vars(char target, const SlotImage& image);

// --mark-good: BK_OK with the variables to store (none when it is good
// already), or BK_FAILED after its line.
int slot_mark_good_vars(const SlotState& state, std::vector<SlotVar>* vars);

// --rollback: an update selected but not yet booted is cancelled; from a
// running slot the other one is started next, on trial, so that a slot
// that no longer comes up still falls back. BK_OK with the variables and,
// in *next, the slot the next boot starts; BK_FAILED after its line.
int slot_rollback_vars(const SlotState& state, std::vector<SlotVar>* vars, char* next, bool* trial);

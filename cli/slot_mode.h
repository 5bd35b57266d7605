// SPDX-License-Identifier: Apache-2.0
// Slot mode on the command line: an installation into the slot that does
// not run (-e --slot), and the boot loader's side alone (--slot-status,
// --mark-good, --rollback). The decisions are the slots library's; this
// reads what it is handed (the table, the kernel command line, the
// environment, the image's signed version) and says what happened.
#pragma once

#include <memory>
#include <string>

#include "common/partition_routes.h"
#include "cli/run_settings.h"
#include "flash/install_image.h"
#include "flash/install_outcome.h"

// False in a build without slot mode (a device build that leaves
// libubootenv out): every slot option is then refused with a line that
// says so.
bool cli_slots_available();

struct CliSlotInstallState;

// What an installation into a slot holds from its start to its end: the
// table, the environment read, the chosen slot and the routes of its
// blocks.
struct CliSlotInstall {
  std::unique_ptr<CliSlotInstallState> state;
  CliSlotInstall();
  ~CliSlotInstall();
  const PartitionRoutes* routes() const;
};

// The image as its signature check left it: whether it was signed, and
// the trusted comment its key vouches for.
struct CliSlotImage {
  bool signed_image;
  const std::string* trusted_comment;  // null when unsigned
};

// Before anything is stopped, erased or written: the table read, its
// partitions found, the environment read, the slot chosen and the image
// allowed into it. BK_OK, or BK_FAILED after its line (nothing written).
int cli_slot_install_begin(const RunSettings& s, const CliSlotImage& image, CliSlotInstall* run);

// After the pre-flight, before anything is erased: every block the table
// names for the slot is in the image and goes in (a block the pre-flight
// refuses, also one that -s would leave out, would leave the slot
// incomplete). An unsigned stream, checked block by block, is judged at the
// end instead. BK_OK, or BK_FAILED after its line.
int cli_slot_check_plan(const CliSlotInstall& run, const PreparedInstall& prepared);

// After the installation: when every block the table names for the slot
// was installed, the one environment write that selects it for a trial
// boot. BK_OK, or BK_FAILED after its line (the environment unchanged).
int cli_slot_install_commit(CliSlotInstall* run, const InstallOutcome& outcome);

// --slot-status, --mark-good or --rollback. The exit status. document: the
// descriptor of --json's document, or -1.
int cli_slot_command(const RunSettings& s, int document);

// The --slot-status document, in a build with JSON (cli/slot_json.cpp).
struct SlotStatus;
std::string cli_json_slot_status(const SlotStatus& status);

// SPDX-License-Identifier: Apache-2.0
// A build without slot mode (BURNKIT_SLOTS=OFF: a device build that leaves
// libubootenv out). Every slot option is refused before anything runs.
#include "cli/slot_mode.h"

#include "cli/texts.h"
#include "common/report.h"
#include "common/result.h"

struct CliSlotInstallState {};

CliSlotInstall::CliSlotInstall() = default;
CliSlotInstall::~CliSlotInstall() = default;
const PartitionRoutes* CliSlotInstall::routes() const { return nullptr; }

bool cli_slots_available() { return false; }

int cli_slot_install_begin(const RunSettings&, const CliSlotImage&, CliSlotInstall*) {
  bk_report("%s", CLI_MSG_NO_SLOTS);
  return BK_FAILED;
}

int cli_slot_check_plan(const CliSlotInstall&, const PreparedInstall&) { return BK_FAILED; }
int cli_slot_install_commit(CliSlotInstall*, const InstallOutcome&) { return BK_FAILED; }

int cli_slot_command(const RunSettings&, int) {
  bk_report("%s", CLI_MSG_NO_SLOTS);
  return 1;
}

std::string cli_json_slot_status(const SlotStatus&) { return {}; }

// SPDX-License-Identifier: Apache-2.0
#include "cli/slot_mode.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "cli/args.h"
#include "common/report.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "common/whole_io.h"
#include "format/format.h"
#include "slots/slot_boot.h"
#include "slots/slot_env.h"
#include "slots/slot_status.h"
#include "slots/slot_table.h"
#include "slots/slot_texts.h"
#include "slots/slot_update.h"
#include "trust/comment_version.h"

struct CliSlotInstallState {
  SlotTable table;
  std::vector<SlotPartition> partitions;
  PartitionRoutes routes;
  SlotEnv env;
  std::string env_config;
  SlotState state;
  SlotImage image;
  char target = 0;
};

CliSlotInstall::CliSlotInstall() = default;
CliSlotInstall::~CliSlotInstall() = default;
const PartitionRoutes* CliSlotInstall::routes() const { return state ? &state->routes : nullptr; }

bool cli_slots_available() { return true; }

namespace {

// The kernel command line is one short line; a page is plenty.
constexpr size_t kCmdlineMax = 4096;

const char* table_path(const RunSettings& s) {
  return s.slot_table_path != nullptr ? s.slot_table_path : SLOT_TABLE_DEFAULT_PATH;
}

const char* env_path(const RunSettings& s) {
  return s.env_config_path != nullptr ? s.env_config_path : SLOT_ENV_CONFIG_DEFAULT_PATH;
}

// --booted-slot in a dry run, else what the boot script put on the kernel
// command line (0 when nothing there says it).
char booted_slot(const RunSettings& s) {
  if (s.booted_slot != 0) return s.booted_slot;
  UniqueFd fd(::open(SLOT_CMDLINE_PATH, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  std::string text(kCmdlineMax, '\0');
  const ssize_t n = bk_read_full(fd.get(), text.data(), text.size());
  if (n < 0) return 0;
  text.resize(size_t(n));
  return slot_booted_from_cmdline(text);
}

bool load_table(const RunSettings& s, SlotTable* table) {
  std::string why;
  if (slot_table_load(table_path(s), table, &why)) return true;
  bk_report(SLOT_MSG_TABLE_BAD, table_path(s), why.c_str());
  return false;
}

bool open_env(const RunSettings& s, SlotEnv* env) {
  std::string why;
  if (env->open(env_path(s), &why)) return true;
  bk_report(SLOT_MSG_ENV_BAD, env_path(s), why.c_str());
  return false;
}

bool store_env(const char* config, SlotEnv* env, const std::vector<SlotVar>& vars) {
  std::string why;
  if (env->store(vars, &why)) return true;
  bk_report(SLOT_MSG_ENV_BAD, config, why.c_str());
  return false;
}

SlotImage slot_image_of(const CliSlotImage& image) {
  SlotImage out;
  out.signed_image = image.signed_image;
  if (image.signed_image && image.trusted_comment != nullptr) {
    out.version_vouched = trust_comment_version(*image.trusted_comment, &out.version);
  }
  return out;
}

int slot_status(const RunSettings& s, int document) {
  SlotTable table;
  if (!load_table(s, &table)) return CLI_EXIT_FAILED;
  std::vector<SlotPartition> partitions;
  // A partition that cannot be found is shown as such; the status still
  // tells what the environment says.
  const bool all_found = slot_resolve(table, &partitions) == BK_OK;
  SlotEnv env;
  if (!open_env(s, &env)) return CLI_EXIT_FAILED;
  const SlotStatus status = slot_status_of(partitions, slot_state_read(env, booted_slot(s)));
  if (document >= 0) {
    const std::string text = cli_json_slot_status(status);
    (void)bk_write_all(document, text.data(), text.size());
  } else {
    const std::string text = slot_status_text(status);
    std::fputs(text.c_str(), stdout);
  }
  std::fflush(stdout);
  return all_found ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

int slot_mark_good(const RunSettings& s) {
  SlotEnv env;
  if (!open_env(s, &env)) return CLI_EXIT_FAILED;
  std::vector<SlotVar> vars;
  if (slot_mark_good_vars(slot_state_read(env, booted_slot(s)), &vars) != BK_OK) return CLI_EXIT_FAILED;
  if (!vars.empty() && !store_env(env_path(s), &env, vars)) return CLI_EXIT_FAILED;
  return CLI_EXIT_OK;
}

int slot_rollback(const RunSettings& s) {
  SlotEnv env;
  if (!open_env(s, &env)) return CLI_EXIT_FAILED;
  std::vector<SlotVar> vars;
  char next = 0;
  bool trial = false;
  if (slot_rollback_vars(slot_state_read(env, booted_slot(s)), &vars, &next, &trial) != BK_OK) return CLI_EXIT_FAILED;
  if (!store_env(env_path(s), &env, vars)) return CLI_EXIT_FAILED;
  bk_report(SLOT_MSG_ROLLED_BACK, next, trial ? " on trial" : "");
  return CLI_EXIT_OK;
}

}  // namespace

int cli_slot_install_begin(const RunSettings& s, const CliSlotImage& image, CliSlotInstall* run) {
  run->state = std::make_unique<CliSlotInstallState>();
  CliSlotInstallState& r = *run->state;
  if (!load_table(s, &r.table) || slot_resolve(r.table, &r.partitions) != BK_OK) return BK_FAILED;
  r.env_config = env_path(s);
  if (!open_env(s, &r.env)) return BK_FAILED;
  r.state = slot_state_read(r.env, booted_slot(s));
  r.image = slot_image_of(image);
  const SlotInstallRequest request{s.install_slot, s.allow_downgrade, s.allow_unsigned};
  if (slot_install_check(r.state, request, r.image, &r.target) != BK_OK) return BK_FAILED;
  r.routes = slot_routes(r.partitions, r.target);
  return BK_OK;
}

int cli_slot_check_plan(const CliSlotInstall& run, const PreparedInstall& prepared) {
  if (prepared.per_block) return BK_OK;
  const CliSlotInstallState& r = *run.state;
  for (const SlotEntry* e : slot_entries_of(r.table, r.target)) {
    bool goes_in = false;
    for (const PreflightBlock& b : prepared.blocks) {
      if (format_text(b.header.name, sizeof b.header.name).text == e->block && b.verdict == PREFLIGHT_INSTALL) {
        goes_in = true;
      }
    }
    if (!goes_in) {
      bk_report(SLOT_MSG_BLOCK_MISSING, r.target, e->block.c_str());
      return BK_FAILED;
    }
  }
  return BK_OK;
}

int cli_slot_install_commit(CliSlotInstall* run, const InstallOutcome& outcome) {
  CliSlotInstallState& r = *run->state;
  // Every block of the slot, each in full: a slot with one old block is no
  // slot to boot.
  for (const SlotEntry* e : slot_entries_of(r.table, r.target)) {
    bool installed = false;
    for (const BlockOutcome& b : outcome.blocks) {
      if (b.name == e->block && b.status == BLOCK_INSTALLED) installed = true;
    }
    if (!installed) {
      bk_report(SLOT_MSG_NOT_INSTALLED, r.target, e->block.c_str());
      return BK_FAILED;
    }
  }
  const std::vector<SlotVar> vars = slot_install_vars(r.target, r.image);
  if (!store_env(r.env_config.c_str(), &r.env, vars)) return BK_FAILED;
  // The version recorded for the slot, if any (the last of the variables).
  const std::string& version = vars.back().value;
  bk_report(SLOT_MSG_SELECTED, r.target, version.empty() ? "" : ", version ", version.c_str(), r.target);
  return BK_OK;
}

int cli_slot_command(const RunSettings& s, int document) {
  switch (s.mode) {
    case RUN_MODE_SLOT_STATUS: return slot_status(s, document);
    case RUN_MODE_MARK_GOOD: return slot_mark_good(s);
    default: return slot_rollback(s);
  }
}

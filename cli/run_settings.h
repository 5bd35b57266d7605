// SPDX-License-Identifier: Apache-2.0
// The one record that the command line fills. The entry reads it and hands
// each mode what it asks for: an installation gets its install plan
// (cli/install_plan.h), never this record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/partition_routes.h"
#include "flash/install_plan.h"

inline constexpr int32_t RUN_MODE_SHOW_INFO = 0;
inline constexpr int32_t RUN_MODE_EXECUTE = 1;
inline constexpr int32_t RUN_MODE_EXTRACT = 2;
inline constexpr int32_t RUN_MODE_CHECK = 3;  // --check: the image alone, no device
// A/B slots: the boot loader's side alone, no image.
inline constexpr int32_t RUN_MODE_SLOT_STATUS = 4;  // --slot-status
inline constexpr int32_t RUN_MODE_MARK_GOOD = 5;    // --mark-good
inline constexpr int32_t RUN_MODE_ROLLBACK = 6;     // --rollback
inline constexpr int RUN_SELECT_MAX = INSTALL_SELECT_MAX;
inline constexpr int RUN_GEOMETRY_MAX = 32;

// Which board this is, as -e compares it with the device an image's ROM
// header names: from --board, or read from the board file before the mode
// runs. known false: neither says (the check is skipped).
struct RunBoard {
  bool known = false;
  std::string name;
  bool has_id = false;  // the board gives a dev id too
  int32_t id = 0;
  std::string source;  // where it came from, for the lines that name it: "--board" or the file's path
};

// Every slot of the -o list unused.
constexpr std::array<int32_t, RUN_SELECT_MAX> run_no_selection() {
  std::array<int32_t, RUN_SELECT_MAX> ids{};
  for (int32_t& id : ids) id = -1;
  return ids;
}

struct RunSettings {
  int32_t mode = RUN_MODE_SHOW_INFO;
  const char* image_path = nullptr;  // the argument itself, not a copy
  // The words of the command line that are no option, in their order: the
  // further images of --check, which every other mode refuses.
  std::vector<const char*> more_images;
  bool all_info = false;
  int32_t option_flags = 0;
  std::array<int32_t, RUN_SELECT_MAX> select_ids = run_no_selection();
  int32_t select_count = 0;
  bool block_align = false;  // -a block-align: chunks of whole erase blocks; page-align: of pages
  int32_t pad_byte = 0xFF;
  bool verbose = false;
  bool skip_bad = false;
  bool simulate = false;
  bool discard = false;
  bool with_header = false;
  bool background = false;
  bool kill_others = false;
  bool reboot = false;
  bool readback = false;  // --readback: compare every written chunk with the flash
  // --geometry: descriptions of the partitions that a dry run uses in place
  // of the machine's devices, the arguments themselves. geometry_count
  // counts every one given, also those past RUN_GEOMETRY_MAX.
  const char* geometry[RUN_GEOMETRY_MAX] = {};
  int32_t geometry_count = 0;
  bool mark_bad = false;  // --markbad: an erase block that fails with EIO is marked bad, its data go on
  // --changed-only: an erase block is erased and programmed only when it
  // differs from what the installation would leave there.
  bool changed_only = false;
  bool progress = false;  // --progress: machine-readable progress lines on standard output
  bool json = false;     // --json: the listing or the run's result as one JSON document

  // The signature check (--pubkey, --signature): the arguments themselves.
  const char* public_key_path = nullptr;
  const char* signature_path = nullptr;  // null: image_path + ".minisig"

  // Slot mode (A/B updates), the arguments themselves. install_slot: 'a',
  // 'b', 'i' for --slot inactive, 0 without --slot (a single-slot run).
  char install_slot = 0;
  char booted_slot = 0;                  // --booted-slot, for a dry run; 0: the kernel command line says
  const char* slot_table_path = nullptr;  // --slots; null: /etc/burnkit/slots.conf
  const char* env_config_path = nullptr;  // --env-config; null: /etc/fw_env.config
  bool allow_downgrade = false;
  bool allow_unsigned = false;
  // Slot mode: which partition each block goes to (filled once the slot
  // table is read and the slot chosen); null: every block to its id.
  const PartitionRoutes* routes = nullptr;

  // Installing from a URL (-e http://... or https://...): --cacert, the
  // argument itself (null: the system's store), and --max-download in
  // bytes (UINT64_MAX: no limit).
  const char* cacert_path = nullptr;
  uint64_t max_download = UINT64_MAX;

  // --directory: where -x writes its files, the argument itself; null: the
  // working directory.
  const char* extract_dir = nullptr;

  // The board check of -e: --board NAME[ ID], --board-file FILE (null: the
  // default file), --any-board; and the board they give.
  const char* board_argument = nullptr;
  const char* board_file = nullptr;
  bool any_board = false;
  RunBoard board;
};

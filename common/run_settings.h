// SPDX-License-Identifier: Apache-2.0
// The one record that the command line fills and every mode reads. It lives
// below every library, so the modes in rom/ and flash/ read it without
// depending on the command line that filled it.
#pragma once

#include <cstdint>

inline constexpr int32_t RUN_MODE_SHOW_INFO = 0;
inline constexpr int32_t RUN_MODE_EXECUTE = 1;
inline constexpr int32_t RUN_MODE_EXTRACT = 2;
inline constexpr int32_t RUN_MODE_CHECK = 3;  // --check: the image alone, no device
inline constexpr int RUN_SELECT_MAX = 32;
inline constexpr int RUN_GEOMETRY_MAX = 32;

struct RunSettings {
  int32_t mode = RUN_MODE_SHOW_INFO;
  const char* image_path = nullptr;  // the argument itself, not a copy
  int32_t all_info = 0;
  int32_t option_flags = 0;
  int32_t select_ids[RUN_SELECT_MAX] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int32_t select_count = 0;
  int32_t block_align = 0;
  int32_t pad_byte = 0xFF;
  int32_t verify_writes = 1;
  int32_t verbose = 0;
  int32_t skip_bad = 0;
  int32_t simulate = 0;
  int32_t discard = 0;
  int32_t with_header = 0;
  int32_t background = 0;
  int32_t kill_others = 0;
  int32_t reboot = 0;
  int32_t block_type = 0;
  int32_t data_type = 0;
  int32_t cypher_type = 0;
  int32_t retries = 3;
  int32_t bin_mode = 0;
  int32_t readback = 0;  // --readback: compare every written chunk with the flash
  // --geometry: descriptions of the partitions that a dry run uses in place
  // of the machine's devices, the arguments themselves. geometry_count
  // counts every one given, also those past RUN_GEOMETRY_MAX.
  const char* geometry[RUN_GEOMETRY_MAX] = {};
  int32_t geometry_count = 0;
  int32_t mark_bad = 0;  // --markbad: an erase block that fails with EIO is marked bad, its data go on
  // --changed-only: an erase block is erased and programmed only when it
  // differs from what the installation would leave there.
  int32_t changed_only = 0;
  int32_t progress = 0;  // --progress: machine-readable progress lines on standard output
  int32_t json = 0;      // --json: the listing or the run's result as one JSON document

  // The signature check (--pubkey, --signature): the arguments themselves.
  const char* public_key_path = nullptr;
  const char* signature_path = nullptr;  // null: image_path + ".minisig"

  // --directory: where -x writes its files, the argument itself; null: the
  // working directory.
  const char* extract_dir = nullptr;
};

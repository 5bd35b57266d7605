// SPDX-License-Identifier: Apache-2.0
// A build without BURNKIT_JSON: --json is refused before anything runs, so
// the --slot-status document is never asked for.
#include "cli/slot_mode.h"

std::string cli_json_slot_status(const SlotStatus&) { return {}; }

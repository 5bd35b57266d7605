// SPDX-License-Identifier: Apache-2.0
// A build without BURNKIT_JSON: --json is refused before anything runs
// (cli_json_available), so no document is ever asked for.
#include "cli/json_output.h"

bool cli_json_available() { return false; }

std::string cli_json_listing(const char*, const RomListing&, bool, bool) { return {}; }
std::string cli_json_extraction(const char*, const RomListing&, bool) { return {}; }
std::string cli_json_installation(const char*, const InstallOutcome&, bool, bool) { return {}; }

// SPDX-License-Identifier: Apache-2.0
// --json: the listing of -I/-i, and the result of -x and -e, as one JSON
// document each, for scripts. Built only with BURNKIT_JSON (see
// cli/CMakeLists.txt); cli_json_available() says whether this binary has it.
#pragma once

#include <string>

#include "flash/install_outcome.h"
#include "rom/listing_record.h"

bool cli_json_available();

// The documents, each a JSON object followed by a line end. path is the
// image as named on the command line; ok whether the run succeeded (its
// exit status is 0).
std::string cli_json_listing(const char* path, const RomListing& listing, bool all_info, bool ok);
std::string cli_json_extraction(const char* path, const RomListing& listing, bool ok);
// dry_run: -m, the data went into simulation files (or, with -z, nowhere).
std::string cli_json_installation(const char* path, const InstallOutcome& outcome, bool ok, bool dry_run);

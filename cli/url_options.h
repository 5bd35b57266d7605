// SPDX-License-Identifier: Apache-2.0
// The command line of an installation from a URL (-e http://... or
// https://...): how a URL is told from a file name, the sizes
// --max-download takes, and the options that do not go with it. A build
// without the HTTP fetcher (-DBURNKIT_HTTP=OFF) still reads all of it, so
// that a URL is refused there with a line that says why, not opened as a
// file name.
#pragma once

#include <cstdint>

#include "cli/run_settings.h"

// True for a text that starts with http:// or https:// (either case).
bool cli_names_url(const char* text);

// A size in bytes, with K, M or G (binary multiples, "KiB" and the like
// too). False for anything else, or a size past 2^64.
bool cli_parse_size(const char* text, uint64_t* out);

// Refuses the command line (exit 2) for a URL that this build cannot
// fetch, that is not installed with -e, or that comes without --pubkey,
// and for --cacert or --max-download without a URL.
void cli_check_url_options(const RunSettings& s);

// True in a build with the HTTP fetcher (cli/url_install.cpp), false in
// one without (cli/url_absent.cpp).
bool cli_url_available();

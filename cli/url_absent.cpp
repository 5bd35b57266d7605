// SPDX-License-Identifier: Apache-2.0
// A build without the HTTP fetcher (-DBURNKIT_HTTP=OFF): the command line
// refuses a URL (cli/url_options.h), so no installation from one is ever
// asked for.
#include "cli/url_install.h"
#include "cli/url_options.h"

bool cli_url_available() { return false; }

int cli_url_install(const RunSettings&, int) { return 2; }

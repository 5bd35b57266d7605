// SPDX-License-Identifier: Apache-2.0
// -e URL: the installation of a signed image from an HTTP or HTTPS server,
// fetching only the chunks the device does not hold already.
//
// The signature and the chunk list come first (URL.minisig and
// URL.minisig.chunks, or --signature's name and its .chunks), and are
// checked; they give every block header, so the pre-flight runs before a
// byte of the image is fetched. Then, for every chunk the installation
// reads, what the partitions hold now is compared with its signed digest;
// the plan ("download ... write ... erase blocks") is printed, refused
// above --max-download, and only the chunks that differ are fetched, each
// checked against its digest before it is written. Unchanged erase blocks
// are not rewritten (--changed-only is implied).
#pragma once

#include "cli/run_settings.h"

// The run's exit status. document: the --json document's descriptor, or -1.
int cli_url_install(const RunSettings& s, int document);

// SPDX-License-Identifier: Apache-2.0
// The one place where the command line becomes an installation's plan.
#pragma once

#include <vector>

#include "cli/run_settings.h"
#include "flash/install_plan.h"
#include "trust/companion.h"

// The plan of -e as the command line asks for it. stream: the image is
// read from standard input; headers: its block headers as a signed
// companion vouched for them, or null. Both outlive the plan.
InstallPlan cli_install_plan(const RunSettings& s, bool stream, const std::vector<PreflightHeader>* headers);

// The block headers a signed companion vouches for, as the pre-flight reads
// them before the first byte of the image (a stream's, or a URL's).
std::vector<PreflightHeader> cli_preflight_headers(const std::vector<CompanionHeader>& vouched);

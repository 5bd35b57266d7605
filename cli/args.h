// Reading the command line into the run settings.
#pragma once

#include "common/run_settings.h"

// Resets *settings to the defaults and fills it from the command line.
// Returns 0 when the settings are complete; on --help, --version and every
// usage error it ends the process with exit status 0.
int cli_parse_args(int argc, char** argv, RunSettings* settings);

[[noreturn]] void cli_usage_exit();
[[noreturn]] void cli_version_exit();

// The word lists and the number list, exposed for tests. Each returns true
// when the argument was accepted; on false nothing has been printed.
bool cli_parse_flags(const char* argument, RunSettings* settings);
bool cli_parse_align(const char* argument, RunSettings* settings);
bool cli_parse_select(const char* argument, RunSettings* settings);

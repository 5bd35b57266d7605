// SPDX-License-Identifier: Apache-2.0
// Reading the command line into the run settings.
#pragma once

#include "cli/run_settings.h"

// The exit statuses of burnkit, as scripts test them.
inline constexpr int CLI_EXIT_OK = 0;      // the mode succeeded; --help, --version
inline constexpr int CLI_EXIT_FAILED = 1;  // the mode failed (or, with -s, a block of it)
inline constexpr int CLI_EXIT_USAGE = 2;   // the command line was refused: nothing ran

// Resets *settings to the defaults and fills it from the command line.
// Returns 0 when the settings are complete; --help and --version end the
// process with CLI_EXIT_OK, every refused command line with CLI_EXIT_USAGE.
int cli_parse_args(int argc, char** argv, RunSettings* settings);

[[noreturn]] void cli_usage_exit();
[[noreturn]] void cli_version_exit();
// Refuses the command line: the line of format (none when nullptr, as after
// getopt_long's own diagnostic), a pointer to --help, exit CLI_EXIT_USAGE.
// For every refusal, also those found after parsing (a --geometry that does
// not read), so that all of them end alike.
[[noreturn]] void cli_usage_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The word lists and the number list, exposed for tests. Each returns true
// when the argument was accepted; on false the word lists have printed
// nothing, the number list its one line on what is wrong.
bool cli_parse_flags(const char* argument, RunSettings* settings);
bool cli_parse_align(const char* argument, RunSettings* settings);
bool cli_parse_select(const char* argument, RunSettings* settings);

// SPDX-License-Identifier: Apache-2.0
// The one table of burnkit's options. The getopt tables, the lines of
// --help and the checks of the manual page and the bash completion all come
// from it, so an option added here cannot be forgotten in any of them.
#pragma once

#include <cstddef>

// getopt_long's value for an option without a short form; short options
// return their own letter.
enum CliLongOnly {
  CLI_OPT_HELP = 1000,
  CLI_OPT_VERSION,
  CLI_OPT_READBACK,
  CLI_OPT_GEOMETRY,
  CLI_OPT_PUBKEY,
  CLI_OPT_SIGNATURE,
  CLI_OPT_MARKBAD,
  CLI_OPT_CHECK,
  CLI_OPT_DIRECTORY,
  CLI_OPT_CHANGED_ONLY,
  CLI_OPT_PROGRESS,
  CLI_OPT_JSON,
  CLI_OPT_BOARD,
  CLI_OPT_BOARD_FILE,
  CLI_OPT_ANY_BOARD,
  CLI_OPT_SLOTS,
  CLI_OPT_SLOT,
  CLI_OPT_BOOTED_SLOT,
  CLI_OPT_ENV_CONFIG,
  CLI_OPT_MARK_GOOD,
  CLI_OPT_ROLLBACK,
  CLI_OPT_SLOT_STATUS,
  CLI_OPT_ALLOW_DOWNGRADE,
  CLI_OPT_ALLOW_UNSIGNED,
  CLI_OPT_CACERT,
  CLI_OPT_MAX_DOWNLOAD,
};

struct CliOption {
  const char* long_name;
  int value;                // the short letter, or a CliLongOnly value
  const char* argument;     // the argument's name in --help; nullptr: takes none
  // The option's line of the fixed help text, or nullptr for an option that
  // the fixed text leaves out: those follow it in the lines of `help`.
  const char* fixed_line;
  const char* help;
};

// In the order of the fixed help text, the options it leaves out among
// them, so that the fixed lines come out in their order.
extern const CliOption CLI_OPTIONS[];
// At most this many rows, so that getopt's tables have a fixed size.
inline constexpr size_t CLI_OPTION_MAX = 64;
extern const size_t CLI_OPTION_COUNT;

// True when the option has a short form (its value is its letter).
inline bool cli_option_has_short(const CliOption& o) { return o.value > 0 && o.value < 128; }

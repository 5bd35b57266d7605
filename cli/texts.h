// SPDX-License-Identifier: Apache-2.0
// The fixed texts of the command line, in one place.
#pragma once

inline constexpr const char* CLI_VERSION_LINE = "burnkit 1.0.5.0 [none]";
// The build stamp, "[May 28 2014 09:08:31]", taken once when args.cpp is
// compiled so every text of one binary shows the same moment.
const char* cli_build_stamp();
inline constexpr const char* CLI_COPYRIGHT_LINE = "Copyright (C) 2014-2026 the burnkit developers";

// After the fixed help lines (which are in the option table): how to call
// burnkit, then every option that those lines leave out.
inline constexpr const char* CLI_USAGE_LINES[] = {
    "Usage: burnkit -e|-i|-I|-x IMAGE [OPTION]...",
    "       burnkit --check IMAGE... [--pubkey KEY [--signature FILE]]",
    "       burnkit --help|--version         (-h is --background, not help)",
    "       burnkit -e IMAGE --slot a|b|inactive | --slot-status [--json] | --mark-good | --rollback",
};
inline constexpr char CLI_SEE_MANUAL_LINE[] = "See burnkit(1)";
// What every refused command line ends with, in place of the whole help.
inline constexpr char CLI_MSG_TRY_HELP[] = "Try 'burnkit --help' for more information.\n";
inline constexpr char CLI_MSG_DIRECTORY_WITHOUT_EXTRACT[] = "--directory is for -x only\n";
inline constexpr char CLI_MSG_DIRECTORY_FAILED[] = "cannot extract into '%s',%m\n";
inline constexpr char CLI_MSG_DIRECTORY_IS_LINK[] =
    "will not extract through the symbolic link '%s': name the directory itself\n";

// Dry runs against described partitions (--geometry).
inline constexpr char CLI_MSG_GEOMETRY_BAD[] = "bad --geometry '%s': %s\n";
inline constexpr char CLI_MSG_GEOMETRY_WITHOUT_SIMULATE[] =
    "--geometry describes partitions for a dry run only: give -m as well\n";
inline constexpr char CLI_MSG_GEOMETRY_ACTS[] =
    "--geometry is a dry run: it takes no -k, -q, -r or -h, which act on the machine\n";
inline constexpr char CLI_MSG_GEOMETRY_TOO_MANY[] = "more than %d --geometry descriptions\n";

// -o lists that cannot be honoured as written.
inline constexpr char CLI_MSG_SELECT_EMPTY[] = "-o: an empty list selects nothing\n";
inline constexpr char CLI_MSG_SELECT_NOT_AN_ID[] = "-o: '%.*s' is not a block id (a whole number)\n";
inline constexpr char CLI_MSG_SELECT_TOO_MANY[] = "-o: more than %d ids\n";

// Lines of the command line and the modes.
inline constexpr char CLI_MSG_UNKNOWN_FLAGS[] = "unknown flags,'%s'\n";
inline constexpr char CLI_MSG_UNKNOWN_ALIGN[] = "unknown align options,'%s'\n";
inline constexpr char CLI_MSG_NO_IMAGE[] = "no rom block file setting!\n";
inline constexpr char CLI_MSG_SECOND_IMAGE[] = "refused: '%s' is a second image; only --check takes several\n";
inline constexpr char CLI_MSG_SIGNATURE_OF_SEVERAL[] =
    "refused: --signature names the signature of one image; with several, each image's own NAME.minisig is read\n";
// With several images the problem lines of one image do not all name it:
// each failed image ends with this line.
inline constexpr char CLI_MSG_CHECK_FAILED_OF_SEVERAL[] = "%s: check failed, see the lines above\n";
inline constexpr char CLI_MSG_SEVERAL_ACT[] =
    "refused: %s with several images; --check of several images only reads them\n";
inline constexpr char CLI_MSG_EXECUTE[] = "execute rom:%s\n";
inline constexpr char CLI_MSG_EXTRACT[] = "extract rom:%s\n";
inline constexpr char CLI_MSG_SHOW_INFO[] = "show info:%s\n";
inline constexpr char CLI_MSG_FORK_FAILED[] = "failed to fork,%m\n";
inline constexpr char CLI_MSG_UNKNOWN_TYPE[] = "unknown type,'%s'\n";
inline constexpr char CLI_MSG_UNKNOWN_CYPHER[] = "unknown cypher type,'%s'\n";
inline constexpr char CLI_MSG_UNKNOWN_DATA_TYPE[] = "unknown data type,'%s'\n";
// A word that names one of our own long options but was read as something
// else: the check or behaviour it asks for would be dropped without a word.
inline constexpr char CLI_MSG_OPTION_NOT_READ[] = "refused: '%s' names the option --%s but is %s\n";
inline constexpr char CLI_MSG_SIGNATURE_NEEDS_KEY[] = "--signature needs --pubkey\n";
inline constexpr char CLI_MSG_STREAM_DATA_CHECK[] =
    "-f crc and -f checksum read a payload before it is used, which an image read from standard input cannot give: "
    "give it as a file, or sign it and check it with --pubkey\n";
inline constexpr char CLI_MSG_STREAM_OPEN_FAILED[] = "failed to read rom or block from standard input,%m\n";
inline constexpr char CLI_MSG_NO_MEMORY_FOR_CHECK[] = "failed to malloc the chunk check of a signed image,%s\n";

// The end of an installation: what was installed, and on failure what not.
inline constexpr char CLI_MSG_SUMMARY[] = "installed %d blocks, %lld bytes in %.1f s\n";
inline constexpr char CLI_MSG_SUMMARY_FAILED_ON[] = "failed: block %d (%s) on %s: %s\n";
inline constexpr char CLI_MSG_SUMMARY_FAILED[] = "failed: block %d (%s): %s\n";
inline constexpr char CLI_MSG_SUMMARY_NOT_INSTALLED[] = "not installed: block %d and every block after it\n";
// --progress and --json both claim standard output.
inline constexpr char CLI_MSG_PROGRESS_WITH_JSON[] =
    "--progress and --json both write to standard output: give one of them\n";
inline constexpr char CLI_MSG_JSON_WITH_CHECK[] = "--json is for -I, -i, -x and -e, not --check\n";
inline constexpr char CLI_MSG_NO_JSON[] = "--json: this burnkit was built without JSON output\n";

// A/B slots on the command line.
inline constexpr char CLI_MSG_SLOT_WORD[] = "%s: '%s' is not %s\n";
inline constexpr char CLI_MSG_SLOT_NEEDS_EXECUTE[] = "%s is for -e --slot only\n";
inline constexpr char CLI_MSG_SLOT_WITH[] =
    "refused: --slot installs every block the slot table names, and %s would leave the slot incomplete\n";
inline constexpr char CLI_MSG_SLOT_DRY_RUN_ENV[] =
    "refused: -m writes no slot, so it writes no boot loader environment but the one --env-config names: give it\n";
inline constexpr char CLI_MSG_BOOTED_SLOT_REAL[] =
    "refused: --booted-slot is for dry runs (-e with -m, or an --env-config of files); on the device the kernel "
    "command line says which slot booted\n";
inline constexpr char CLI_MSG_SLOT_MODE_ACTS[] = "refused: %s with %s, which only reads or writes the boot loader's environment\n";
inline constexpr char CLI_MSG_SLOT_COMMAND_IMAGE[] = "refused: %s takes no image, but '%s' is given\n";
inline constexpr char CLI_MSG_JSON_SLOT_MODE[] = "--json is for -I, -i, -x, -e and --slot-status, not %s\n";
inline constexpr char CLI_MSG_NO_SLOTS[] =
    "slot mode is not built into this burnkit (it was built without libubootenv)\n";

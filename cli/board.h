// SPDX-License-Identifier: Apache-2.0
// Which board this is, for the board check of -e: --board, or the one line
// of the board file (/etc/burnkit/board, or --board-file).
#pragma once

#include "cli/run_settings.h"

// The board file when --board-file names none.
inline constexpr char CLI_BOARD_FILE[] = "/etc/burnkit/board";

// Fills settings->board. A board file that is not there leaves the board
// unknown (the check is then skipped, and -V says so). BK_OK, or BK_FAILED
// after a line: a board file that is there but cannot be read or does not
// read as a board, or a --board-file that is not there. A --board that does
// not read as a board refuses the command line (exit status 2).
int cli_read_board(RunSettings* settings);

// The text of a board, "NAME" or "NAME ID" (blanks around allowed, a line
// end at the end allowed). False, with why, when it is not one.
bool cli_parse_board(const char* text, RunBoard* board, const char** why);

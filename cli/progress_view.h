// SPDX-License-Identifier: Apache-2.0
// What an operator or a program sees of an installation while it runs: an
// updating line per block on a terminal, or machine-readable lines.
#pragma once

#include <cstdio>
#include <string>

#include "flash/progress_meter.h"

// --progress: on standard output, per written block, one line
// "progress BLOCK DONE TOTAL PERCENT" when its data begin to flow, at most
// one more per percent, and "... TOTAL TOTAL 100" when it is written.
// DONE and TOTAL count the block's stored payload.
void cli_progress_lines(void* context, const ProgressEvent& event);

// The terminal line: written to the stream in the context (standard error),
// redrawn in place at most every tenth of a second, ended with a line end
// when the block is done or failed. A reported line in between starts on a
// row of its own.
struct TerminalProgress {
  FILE* out;
  bool open = false;     // a line is on the screen without its line end
  double shown_at = -1;  // seconds of the last redraw
  int shown_percent = -1;
};
void cli_progress_terminal(void* context, const ProgressEvent& event);

// The text of the terminal line for an event, without the carriage return
// and the line end; exposed for tests.
std::string cli_progress_terminal_text(const ProgressEvent& event);

// A block name or partition as it may be shown on a terminal: bytes outside
// printable ASCII become '?', so that an image cannot send control
// sequences to the operator's screen.
std::string cli_printable(const char* text, size_t width);

// SPDX-License-Identifier: Apache-2.0
// One line of output, flushed at once so that it keeps its place among the
// other lines even when stdout is a pipe or a file, with errno kept intact
// for the "%m" of a following line. Every subsystem prints its fixed lines
// through it.
#pragma once

#include <cstdarg>

void bk_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void bk_vreport(const char* format, va_list args);
// The same for a format chosen at run time (a line from a table of texts,
// such as codec's CodecTexts), which cannot have the compile-time check;
// each table's comment says what its lines take.
void bk_report_unchecked(const char* format, ...);

// The last line reported, without its line end (truncated to a few hundred
// bytes), so that a run's result can say why a block failed in the words of
// the line that said so. Empty after bk_forget_last_report().
const char* bk_last_report();
void bk_forget_last_report();

// False after a reported line that did not end with a line end (a few
// fixed failure texts have none), until one that does: a caller that prints
// a line of its own then starts it on a row of its own.
bool bk_report_at_line_start();

// Called before every reported line while set: a progress line that
// overwrites itself on a terminal ends its row there, so that the report
// starts on a row of its own. nullptr: none.
using BkBeforeReport = void (*)();
void bk_set_before_report(BkBeforeReport hook);

// SPDX-License-Identifier: Apache-2.0
// One line of output, flushed at once so that it keeps its place among the
// other lines even when stdout is a pipe or a file, with errno kept intact
// for the "%m" of a following line. Every subsystem prints its fixed lines
// through it (the flash subsystem through flash_report, which forwards).
#pragma once

#include <cstdarg>

void bk_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void bk_vreport(const char* format, va_list args);

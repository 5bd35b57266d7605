// SPDX-License-Identifier: Apache-2.0
// One line of the flash subsystem on standard output, flushed at once so
// that it keeps its place among the other lines even when stdout is a pipe
// or a file. errno is kept intact for the "%m" of a following line. The
// flash subsystem's name for common/report.h's bk_report.
#pragma once

void flash_report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A refusal of the writers that no system call reported: its line, and then
// errno set to the kind of failure, so that the lines of the callers after
// it ("failed to mtd write,%m") say what went wrong instead of "Success".
void flash_refuse(int error_number, const char* format, ...) __attribute__((format(printf, 2, 3)));

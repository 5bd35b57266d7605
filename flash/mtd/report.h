// SPDX-License-Identifier: Apache-2.0
// The writers' refusals: a line through common/report.h, then errno set.
#pragma once

// A refusal of the writers that no system call reported: its line, and then
// errno set to the kind of failure, so that the lines of the callers after
// it ("failed to mtd write,%m") say what went wrong instead of "Success".
void flash_refuse(int error_number, const char* format, ...) __attribute__((format(printf, 2, 3)));

// SPDX-License-Identifier: Apache-2.0
// mkrom's messages: one line on standard error per failure, prefixed with
// the program's name, at the place where the failure is found.
#pragma once

#if defined(__GNUC__)
#define MKROM_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define MKROM_PRINTF(f, a)
#endif

void mkrom_error(const char* format, ...) MKROM_PRINTF(1, 2);

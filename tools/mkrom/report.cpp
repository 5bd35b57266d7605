// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/report.h"

#include <cstdarg>
#include <cstdio>

// Prefixes, formats and flushes one message; the format must bring its own newline, since none is
// added.
void mkrom_error(const char* format, ...) {
  std::fputs("mkrom: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

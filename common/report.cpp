// SPDX-License-Identifier: Apache-2.0
#include "common/report.h"

#include <cerrno>
#include <cstdio>

void bk_vreport(const char* format, va_list args) {
  const int saved = errno;
  std::vprintf(format, args);
  std::fflush(stdout);
  errno = saved;
}

void bk_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bk_vreport(format, args);
  va_end(args);
}

// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/report.h"

#include <cerrno>
#include <cstdarg>

#include "common/report.h"

void flash_refuse(int error_number, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bk_vreport(format, args);
  va_end(args);
  errno = error_number;
}

#include "flash/report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

void flash_report(const char* format, ...) {
  const int saved = errno;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  errno = saved;
}

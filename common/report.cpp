// SPDX-License-Identifier: Apache-2.0
#include "common/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

char g_last[512];
BkBeforeReport g_before = nullptr;
bool g_at_line_start = true;

}  // namespace

void bk_vreport(const char* format, va_list args) {
  const int saved = errno;
  if (g_before != nullptr) g_before();
  // Formatted once into the record and printed from it, so that "%m"
  // shows the same text in both. A longer line is printed from a second
  // formatting of its own and kept cut short.
  va_list copy;
  va_copy(copy, args);
  errno = saved;
  const int n = std::vsnprintf(g_last, sizeof g_last, format, args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof g_last) {
    std::fputs(g_last, stdout);
  } else if (n >= 0) {
    errno = saved;
    std::vprintf(format, copy);
  }
  va_end(copy);
  std::fflush(stdout);
  // The record keeps the text, not the line end (nor a carriage return of
  // an overwriting line).
  if (n > 0) {
    // A line cut short in the record ends as its format does.
    const size_t format_length = std::strlen(format);
    g_at_line_start = static_cast<size_t>(n) < sizeof g_last ? g_last[n - 1] == '\n'
                                                              : format_length > 0 && format[format_length - 1] == '\n';
  }
  size_t len = std::strlen(g_last);
  while (len > 0 && (g_last[len - 1] == '\n' || g_last[len - 1] == '\r')) g_last[--len] = '\0';
  errno = saved;
}

void bk_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bk_vreport(format, args);
  va_end(args);
}

void bk_report_unchecked(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bk_vreport(format, args);
  va_end(args);
}

const char* bk_last_report() { return g_last; }

bool bk_report_at_line_start() { return g_at_line_start; }

void bk_forget_last_report() { g_last[0] = '\0'; }

void bk_set_before_report(BkBeforeReport hook) { g_before = hook; }

// SPDX-License-Identifier: Apache-2.0
#include "codec/codec_texts.h"

#include <cstdarg>

#include "common/report.h"

void codec_report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bk_vreport(format, args);
  va_end(args);
}

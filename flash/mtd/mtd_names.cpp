// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/mtd_names.h"

#include "common/number.h"

namespace {

// "mtdN: SIZE ERASESIZE "NAME"" -> N and NAME; false for any other line
// (the heading among them).
bool read_line(std::string_view line, int32_t* number, std::string_view* name) {
  if (line.substr(0, 3) != "mtd") return false;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 3) return false;
  const std::string_view digits = line.substr(3, colon - 3);
  uint64_t value = 0;
  size_t used = 0;
  if (bk_read_digits(digits, false, INT32_MAX, &value, &used) != BkDigits::kRead || used != digits.size()) {
    return false;
  }
  const size_t open = line.find('"', colon);
  if (open == std::string_view::npos || line.back() != '"' || line.size() - open < 2) return false;
  *number = static_cast<int32_t>(value);
  *name = line.substr(open + 1, line.size() - open - 2);
  return true;
}

}  // namespace

int32_t mtd_names_find(std::string_view text, std::string_view name) {
  int32_t found = MTD_NAME_NOT_FOUND;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    int32_t number = 0;
    std::string_view line_name;
    if (!read_line(line, &number, &line_name) || line_name != name) continue;
    if (found != MTD_NAME_NOT_FOUND) return MTD_NAME_NOT_UNIQUE;
    found = number;
  }
  return found;
}

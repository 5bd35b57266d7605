// SPDX-License-Identifier: Apache-2.0
#include "slots/slot_version.h"

namespace {

// The next number of a dotted version, without the leading zeros that do
// not change it; the rest after its dot.
std::string_view next_number(std::string_view* rest) {
  const size_t dot = rest->find('.');
  std::string_view number = rest->substr(0, dot);
  *rest = dot == std::string_view::npos ? std::string_view() : rest->substr(dot + 1);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return number;
}

}  // namespace

bool slot_version_valid(std::string_view version) {
  if (version.empty() || version.front() == '.' || version.back() == '.') return false;
  char previous = '.';
  for (char c : version) {
    if (c == '.' && previous == '.') return false;
    if (c != '.' && (c < '0' || c > '9')) return false;
    previous = c;
  }
  return true;
}

int slot_version_compare(std::string_view a, std::string_view b) {
  // Numbers of any length: compared by their digits, not by a machine word
  // that a 30-digit build number would overflow.
  while (!a.empty() || !b.empty()) {
    const std::string_view x = a.empty() ? std::string_view("0") : next_number(&a);
    const std::string_view y = b.empty() ? std::string_view("0") : next_number(&b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int order = x.compare(y);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

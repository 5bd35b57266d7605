// SPDX-License-Identifier: Apache-2.0
#include "fetch/byte_range.h"

#include <algorithm>

#include "common/number.h"

std::vector<ByteRange> fetch_coalesce(std::vector<ByteRange> ranges) {
  std::erase_if(ranges, [](const ByteRange& r) { return r.length == 0; });
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  std::vector<ByteRange> merged;
  for (const ByteRange& r : ranges) {
    if (!merged.empty() && r.offset <= merged.back().offset + merged.back().length) {
      uint64_t end = std::max(merged.back().offset + merged.back().length, r.offset + r.length);
      merged.back().length = end - merged.back().offset;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Reads a decimal number that must be followed by stop (or end the text
// when stop is 0), and moves s past both.
bool take_number(std::string_view* s, char stop, uint64_t* value) {
  size_t used = 0;
  if (bk_read_digits(*s, false, UINT64_MAX, value, &used) != BkDigits::kRead) return false;
  s->remove_prefix(used);
  if (stop == 0) return s->empty();
  if (s->empty() || s->front() != stop) return false;
  s->remove_prefix(1);
  return true;
}

}  // namespace

bool fetch_parse_content_range(std::string_view value, ContentRange* out) {
  std::string_view s = trim(value);
  constexpr std::string_view kUnit = "bytes ";
  if (s.size() < kUnit.size()) return false;
  for (size_t i = 0; i < kUnit.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kUnit[i]) return false;
  }
  s.remove_prefix(kUnit.size());
  s = trim(s);
  ContentRange r;
  // A digit must start each number: the reader would take "0x" as a prefix
  // only with hex allowed, and a sign or a blank is no number here.
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  if (!take_number(&s, '-', &r.first)) return false;
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  if (!take_number(&s, '/', &r.last)) return false;
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  if (!take_number(&s, 0, &r.complete)) return false;
  if (r.last < r.first || r.last >= r.complete) return false;
  *out = r;
  return true;
}

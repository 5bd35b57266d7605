// SPDX-License-Identifier: Apache-2.0
#include "common/number.h"

int bk_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

BkDigits bk_read_digits(std::string_view text, bool hex, uint64_t max, uint64_t* value, size_t* used) {
  unsigned base = 10;
  size_t at = 0;
  // A hexadecimal digit must follow the prefix; for "0xg" the base stays 10 and only the "0" is
  // read.
  if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && bk_hex_digit(text[2]) >= 0) {
    base = 16;
    at = 2;
  }
  const size_t first = at;
  uint64_t v = 0;
  // With max 255, "255" passes because 25 is not above (255 - 5) / 10, while "256" fails because
  // 25 is above 24. From then on v stands still and further digits are only counted.
  bool too_large = false;
  for (; at < text.size(); ++at) {
    const int d = bk_hex_digit(text[at]);
    if (d < 0 || unsigned(d) >= base) break;
    // Checked before the step, so no digit string can wrap the value.
    if (!too_large && (v > (max - unsigned(d)) / base)) too_large = true;
    if (!too_large) v = v * base + unsigned(d);
  }
  if (used != nullptr) *used = at;
  if (at == first) return BkDigits::kNone;
  *value = too_large ? max : v;
  return too_large ? BkDigits::kTooLarge : BkDigits::kRead;
}

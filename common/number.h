// SPDX-License-Identifier: Apache-2.0
// The one reader of numbers in text: the command line's -o ids, the
// --geometry descriptions, /proc entries, device names and mkrom's
// manifests all read their digits here and differ only in what they
// allow around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class BkDigits {
  kRead,      // *value holds the number
  kNone,      // text does not begin with a digit (or "0x" with none after it)
  kTooLarge,  // the digits name more than max; *value is max
};

// The value of a single hexadecimal digit, or -1.
int bk_hex_digit(char c);

// Reads the digits that begin text: decimal, or hexadecimal after "0x" or
// "0X" when hex is allowed. Every digit is taken, however many; *used (when
// given) is the count of bytes read, prefix included, so a caller can tell
// whether anything follows.
BkDigits bk_read_digits(std::string_view text, bool hex, uint64_t max, uint64_t* value, size_t* used = nullptr);

// SPDX-License-Identifier: Apache-2.0
#include "common/number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Every caller's rule rests on these: how far the digits go, which base,
// and that a bound is met exactly and never passed by wrapping.
TEST(ReadDigits, TakesEveryDigitAndSaysWhereItStopped) {
  struct Case {
    const char* text;
    bool hex;
    uint64_t max;
    BkDigits result;
    uint64_t value;
    size_t used;
  };
  const Case cases[] = {
      {"123", false, 1000, BkDigits::kRead, 123, 3},
      {"123x", false, 1000, BkDigits::kRead, 123, 3},
      {"x1", false, 1000, BkDigits::kNone, 0, 0},
      {"", true, 1000, BkDigits::kNone, 0, 0},
      {"0x1F", true, 1000, BkDigits::kRead, 31, 4},
      {"0X1f", true, 1000, BkDigits::kRead, 31, 4},
      {"0x1F", false, 1000, BkDigits::kRead, 0, 1},  // decimal only: the x ends it
      {"0x", true, 1000, BkDigits::kRead, 0, 1},     // no hex digit after the prefix
      {"0xg", true, 1000, BkDigits::kRead, 0, 1},
      {"4194304", false, 4194304, BkDigits::kRead, 4194304, 7},
      {"4194305", false, 4194304, BkDigits::kTooLarge, 4194304, 7},
      {"4294967295", false, UINT32_MAX, BkDigits::kRead, UINT32_MAX, 10},
      {"0xFFFFFFFF", true, UINT32_MAX, BkDigits::kRead, UINT32_MAX, 10},
      {"0x100000000", true, UINT32_MAX, BkDigits::kTooLarge, UINT32_MAX, 11},
      // Far more digits than 64 bits hold: no wrap back under the bound.
      {"99999999999999999999999999999999", false, UINT64_MAX, BkDigits::kTooLarge, UINT64_MAX, 32},
      {"18446744073709551615", false, UINT64_MAX, BkDigits::kRead, UINT64_MAX, 20},
      {"18446744073709551616", false, UINT64_MAX, BkDigits::kTooLarge, UINT64_MAX, 20},
  };
  for (const Case& c : cases) {
    uint64_t value = 0;
    size_t used = 99;
    EXPECT_EQ(bk_read_digits(c.text, c.hex, c.max, &value, &used), c.result) << c.text;
    if (c.result != BkDigits::kNone) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(used, c.used) << c.text;
  }
}

TEST(ReadDigits, HexDigitValues) {
  EXPECT_EQ(bk_hex_digit('0'), 0);
  EXPECT_EQ(bk_hex_digit('9'), 9);
  EXPECT_EQ(bk_hex_digit('a'), 10);
  EXPECT_EQ(bk_hex_digit('F'), 15);
  EXPECT_EQ(bk_hex_digit('g'), -1);
  EXPECT_EQ(bk_hex_digit('/'), -1);
}

}  // namespace

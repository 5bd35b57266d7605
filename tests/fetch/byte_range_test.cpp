// SPDX-License-Identifier: Apache-2.0
#include "fetch/byte_range.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string show(const std::vector<ByteRange>& ranges) {
  std::string s;
  for (const ByteRange& r : ranges) s += std::to_string(r.offset) + "+" + std::to_string(r.length) + " ";
  return s;
}

TEST(Coalesce, MergesWhatTouchesAndKeepsGaps) {
  struct Case {
    std::vector<ByteRange> in;
    const char* out;
  } const cases[] = {
      {{}, ""},
      {{{0, 0}, {5, 0}}, ""},
      {{{0, 10}, {10, 5}}, "0+15 "},                 // adjacent
      {{{10, 5}, {0, 10}}, "0+15 "},                 // out of order
      {{{0, 10}, {11, 5}}, "0+10 11+5 "},            // one byte apart: two requests
      {{{0, 10}, {2, 3}}, "0+10 "},                  // inside
      {{{0, 10}, {5, 10}, {15, 1}, {30, 2}}, "0+16 30+2 "},
      {{{65536, 65536}, {0, 65536}, {196608, 65536}}, "0+131072 196608+65536 "},
  };
  for (const Case& c : cases) EXPECT_EQ(show(fetch_coalesce(c.in)), c.out);
}

TEST(ContentRange, ReadsOnlyACompleteAnswer) {
  struct Case {
    const char* value;
    bool ok;
    uint64_t first, last, complete;
  } const cases[] = {
      {"bytes 0-0/1", true, 0, 0, 1},
      {"bytes 65536-131071/1048576", true, 65536, 131071, 1048576},
      {"  BYTES 1-2/3\r\n", true, 1, 2, 3},
      {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614ull,
       18446744073709551615ull},
      {"bytes 0-0/18446744073709551616", false, 0, 0, 0},  // does not fit
      {"bytes */100", false, 0, 0, 0},                     // unsatisfied
      {"bytes 0-9/*", false, 0, 0, 0},                     // size unknown
      {"bytes 5-4/10", false, 0, 0, 0},                    // last before first
      {"bytes 0-10/10", false, 0, 0, 0},                   // beyond the end
      {"bytes -1-5/10", false, 0, 0, 0},
      {"bytes 0x1-5/10", false, 0, 0, 0},
      {"bytes 1-5/10 junk", false, 0, 0, 0},
      {"items 1-5/10", false, 0, 0, 0},
      {"bytes=1-5/10", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ContentRange r;
    EXPECT_EQ(fetch_parse_content_range(c.value, &r), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(r.first, c.first) << c.value;
      EXPECT_EQ(r.last, c.last) << c.value;
      EXPECT_EQ(r.complete, c.complete) << c.value;
    }
  }
}

}  // namespace

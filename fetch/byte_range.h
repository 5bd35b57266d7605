// SPDX-License-Identifier: Apache-2.0
// The byte ranges a fetch asks for, and what a server said it sent. A
// range is [offset, offset + length); the server's Content-Range names the
// first and the last byte, both inclusive, and the size of the whole file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct ByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The ranges in file order, overlapping and adjacent ones merged into one,
// empty ones dropped: each merged range is one request, so a run of
// chunks that lie side by side costs one round trip, not one each.
std::vector<ByteRange> fetch_coalesce(std::vector<ByteRange> ranges);

struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t complete = 0;
};

// Reads a Content-Range value of the form "bytes FIRST-LAST/COMPLETE"
// (whitespace around it allowed, the unit in any case). False for anything
// else: an unknown size ("*"), an unsatisfied range ("*/N"), last before
// first, last not inside the file, a number that does not fit in 64 bits.
bool fetch_parse_content_range(std::string_view value, ContentRange* out);

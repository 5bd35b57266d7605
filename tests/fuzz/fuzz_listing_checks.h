// SPDX-License-Identifier: Apache-2.0
// Properties of the whole output of one run of show info, extraction or
// installation, read back from the captured standard output after
// fuzz_end_run().
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_open_watch.h"

// Everything the last run printed; empty when the output is not captured.
inline std::string fuzz_run_output() {
  struct stat st;
  if (!fuzz_output_captured() || ::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  std::string out(static_cast<size_t>(st.st_size), '\0');
  const ssize_t n = ::pread(STDOUT_FILENO, out.data(), out.size(), 0);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Text fields come from the image: none of their bytes outside printable
// ASCII may reach the terminal, where an escape sequence would move the
// cursor or a line end forge a line. Every other text of the listing is
// printable too, so the whole output is checked; line ends aside, and the
// carriage returns of the erase progress where a run may print them.
inline void fuzz_check_output_printable(const std::string& out, bool carriage_returns) {
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if ((c >= 0x20 && c < 0x7f) || c == '\n' || (carriage_returns && c == '\r')) continue;
    fuzz_fail("byte 0x%02x at %zu of the output is not printable ASCII", c, i);
  }
}

// Every failure line says what went wrong: none shows "Success" where the
// system's error text goes (a "%m" printed without a failing call behind
// it), and the output ends with its line end. The error text follows the
// first comma of a "failed to ..." line; names and paths come after it.
inline void fuzz_check_failure_lines(const std::string& out, bool ends_with_line_end) {
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t comma = line.find(',');
    if (line.compare(0, 10, "failed to ") == 0 && comma != std::string::npos &&
        line.compare(comma + 1, 7, "Success") == 0)
      fuzz_fail("a failure line shows no error: \"%s\"", line.c_str());
    start = end + 1;
  }
  if (ends_with_line_end && !out.empty() && out.back() != '\n')
    fuzz_fail("the output does not end with a line end: \"...%s\"", out.substr(out.size() > 60 ? out.size() - 60 : 0).c_str());
}

// No block that the walk shows reaches into the header of the block shown
// after it: its position plus hsize plus its stored length is at most the
// next position. (Overlapping blocks could share one payload and decode
// it again and again.) Reads the "blk offset", "blk hsize" and "blk lenght"
// lines of the info listing.
inline void fuzz_check_blocks_apart(const std::string& out) {
  auto value = [&](size_t from, const char* label, uint64_t* v) {
    const size_t at = out.find(label, from);
    if (at == std::string::npos) return false;
    *v = static_cast<uint32_t>(std::strtol(out.c_str() + at + 17, nullptr, 10));
    return true;
  };
  uint64_t end_of_previous = 0;
  bool have_previous = false;
  for (size_t at = out.find("\nblk offset      :"); at != std::string::npos;
       at = out.find("\nblk offset      :", at + 1)) {
    uint64_t position = 0, hsize = 0, length = 0;
    value(at + 1, "blk offset      :", &position);
    if (have_previous && end_of_previous > position)
      fuzz_fail("the block at %llu starts inside the one before it, which ends at %llu",
                static_cast<unsigned long long>(position), static_cast<unsigned long long>(end_of_previous));
    const size_t next = out.find("\nblk offset      :", at + 1);
    const size_t section_end = next == std::string::npos ? out.size() : next;
    have_previous = value(at + 1, "blk hsize       :", &hsize) && value(at + 1, "blk lenght      :", &length) &&
                    out.find("blk lenght      :", at + 1) < section_end;
    end_of_previous = position + hsize + length;
  }
}

// One run of show info or extraction over the fuzzed file (data, size) and
// the checks both share: a printable output whose failure lines say why and
// end it, blocks apart, the image opened through the watched open(), a
// result of 0 or -14 whose failure is reported, no descriptor left open and
// the heap within allowed. run() makes the call and returns its result;
// what names the mode in the failures.
template <typename Run>
int fuzz_listing_run(const uint8_t* data, size_t size, const char* what, uint64_t allowed, Run run) {
  const int fd_before = fuzz_lowest_free_fd();
  const int opens_before = fuzz_opens_seen();
  fuzz_begin_run();
  const int result = run();
  const std::string last_line = fuzz_end_run();
  const std::string output = fuzz_run_output();
  fuzz_check_output_printable(output, false);
  fuzz_check_failure_lines(output, true);
  fuzz_check_blocks_apart(output);
  // rom_open opens the image in every run: the watch must have seen it.
  if (fuzz_opens_seen() == opens_before) fuzz_fail("the open() watch saw no open; it no longer sees the calls");
  if (result != 0 && result != -14) fuzz_fail("%s returned %d", what, result);
  if (result < 0 && !fuzz_texts_break_lines(data, size)) fuzz_check_failure_is_reported(last_line);
  if (fuzz_lowest_free_fd() != fd_before) fuzz_fail("%s left a descriptor open", what);
  fuzz_check_heap(allowed, what);
  return result;
}

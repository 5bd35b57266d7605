// SPDX-License-Identifier: Apache-2.0
// An installation ends with its summary line, whose time is the one part of
// the output that changes from run to run. Tests compare whole outputs with
// that time masked as "T".
#pragma once

#include <regex>
#include <string>

inline std::string summary_time_masked(const std::string& out) {
  static const std::regex time(R"((installed [0-9]+ blocks, [0-9]+ bytes in )[0-9]+\.[0-9] s\n)");
  return std::regex_replace(out, time, "$1T s\n");
}

// The summary of a run, with its time masked.
inline std::string summary_line(int blocks, long long bytes) {
  return "installed " + std::to_string(blocks) + " blocks, " + std::to_string(bytes) + " bytes in T s\n";
}

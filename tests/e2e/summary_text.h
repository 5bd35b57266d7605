// SPDX-License-Identifier: Apache-2.0
// An installation ends with its summary line, whose time is the one part of
// the output that changes from run to run. Tests compare whole outputs with
// that time masked as "T".
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

inline std::string summary_time_masked(const std::string& out) {
  static const std::regex time(
      R"(((^|\n)(installed |simulated \(dry run\): |decoded, nothing written \(-z\): |nothing to write \()[^\n]* in ))"
      R"([0-9]+\.[0-9] s)");
  return std::regex_replace(out, time, "$1T s");
}

// The lines of an output other than the --progress ones, whose number
// depends on how far a run came before it stopped.
inline std::string without_progress_lines(const std::string& out) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("progress ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// "N blocks, M bytes" with the singulars right.
inline std::string summary_counts(int blocks, long long bytes) {
  return std::to_string(blocks) + (blocks == 1 ? " block, " : " blocks, ") + std::to_string(bytes) +
         (bytes == 1 ? " byte" : " bytes");
}

// The summary of a run on a device, with its time masked.
inline std::string summary_line(int blocks, long long bytes) {
  return "installed " + summary_counts(blocks, bytes) + " in T s\n";
}

// The summary of a dry run (-m), with its time masked.
inline std::string simulated_line(int blocks, long long bytes) {
  return "simulated (dry run): " + summary_counts(blocks, bytes) + " into fake-mtd* files in T s\n";
}

// The last line of an installation that the pre-flight refused.
inline constexpr char kRefusedLine[] = "nothing installed: the image was refused before any partition was erased\n";

// A run of program in cwd whose standard output has the summary's time
// masked, as the whole-output tests compare it.
inline RunResult run_masked(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                            const RunOptions& options = RunOptions{}) {
  RunResult r = run_binary(program, args, cwd, options);
  r.out = summary_time_masked(r.out);
  return r;
}

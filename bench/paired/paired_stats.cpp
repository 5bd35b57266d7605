// SPDX-License-Identifier: Apache-2.0
// paired_stats: the statistics of paired bench runs for the drivers that
// cannot link them (the host's Python, the testbed guest's shell).
//
//   paired_stats order ROUND COMMANDS
//       the order of the commands in that round, indexes from 0: "0 1 2"
//   paired_stats summary TARGET MIN_PAIRS < SAMPLES
//       one sample per line in; out: "MEDIAN LO HI VERDICT STATE PAIRS"
//       with STATE "settled" or "more" (the row wants another pair)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/paired/paired.h"

namespace {

// No row times ten thousand pairs; the bound keeps a stray input from
// holding the bench in a bootstrap of millions.
constexpr size_t kMaxSamples = 10000;
constexpr size_t kMaxText = 1u << 20;

int usage() {
  std::fprintf(stderr,
               "usage: paired_stats order ROUND COMMANDS\n"
               "       paired_stats summary TARGET MIN_PAIRS < SAMPLES\n");
  return 2;
}

// A whole decimal number in 0 .. limit; false for anything else.
bool parse_count(const char* text, long limit, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0 || v > limit) return false;
  out = v;
  return true;
}

int order(const char* round_text, const char* commands_text) {
  long round = 0, commands = 0;
  if (!parse_count(round_text, 1000000000L, round) || !parse_count(commands_text, 64, commands) || commands < 1)
    return usage();
  const auto order = paired_round_order(int(round), int(commands));
  for (size_t i = 0; i < order.size(); ++i) std::printf(i ? " %d" : "%d", order[i]);
  std::printf("\n");
  return 0;
}

int summary(const char* target_text, const char* min_text) {
  PairedTarget target;
  long min_pairs = 0;
  if (!paired_parse_target(target_text, target)) {
    std::fprintf(stderr, "paired_stats: not a target: '%s' (<=VALUE, >=VALUE or report)\n", target_text);
    return 2;
  }
  if (!parse_count(min_text, 1000000L, min_pairs)) return usage();
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    text.append(buffer, got);
    if (text.size() > kMaxText) {
      std::fprintf(stderr, "paired_stats: more samples than any row takes\n");
      return 1;
    }
  }
  std::vector<double> samples;
  size_t bad = 0;
  if (!paired_parse_samples(text, samples, bad)) {
    std::fprintf(stderr, "paired_stats: line %zu is not a number above zero\n", bad);
    return 1;
  }
  if (samples.size() > kMaxSamples) {
    std::fprintf(stderr, "paired_stats: more samples than any row takes\n");
    return 1;
  }
  if (samples.empty()) {
    std::fprintf(stderr, "paired_stats: no samples\n");
    return 1;
  }
  std::fputs(paired_summary(samples, target, size_t(min_pairs)).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "order") return order(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "summary") return summary(argv[2], argv[3]);
  return usage();
}

// SPDX-License-Identifier: Apache-2.0
// The statistics behind every timed row of make bench and make bench-testbed:
// the order in which a round runs its commands, the bootstrap interval of a
// median, the verdict against a target and the rule that says when a row
// has enough pairs. One implementation for both drivers: the host's Python
// and the testbed guest's shell call it through the paired_stats program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Round r of a row runs its commands forwards when r is even and backwards
// when it is odd: A B, B A, A B, ... for two. A load that grows or fades
// during a row then falls on every command alike, and each command runs
// first as often as last.
std::vector<int> paired_round_order(int round, int commands);

// The median of the values; the mean of the middle two for an even count.
// An empty list has none: 0.
double paired_median(std::vector<double> values);

struct PairedInterval {
  double lo = 0;
  double hi = 0;
};

// Resamples kept for the interval. 4000 medians put the 2.5th and 97.5th
// percentiles on the 100th and 3900th of them, a handful of values either
// way from one seed to the next.
inline constexpr int kPairedResamples = 4000;

// The 2.5th and 97.5th percentile of the medians of `resamples` resamples
// (drawn with replacement, as many as there are values) of the values. The
// values are sorted first and the generator starts from a fixed seed, so
// the same values give the same interval in whatever order they came.
PairedInterval paired_bootstrap_median(std::vector<double> values, int resamples = kPairedResamples,
                                       uint64_t seed = 0x9e3779b97f4a7c15ull);

// What a row's figure must meet: at most or at least a value, or nothing
// (a row that only reports).
enum class PairedTargetKind { report, at_most, at_least };

struct PairedTarget {
  PairedTargetKind kind = PairedTargetKind::report;
  double value = 0;
};

// "<=1.5", "<= 1.5", ">=3", "report"; false for anything else.
bool paired_parse_target(const std::string& text, PairedTarget& target);

// "pass" when the whole interval meets the target, "short" when the whole
// interval misses it, "unsettled" when it straddles the target; "report"
// for a row without one.
enum class PairedVerdict { pass, short_of_target, unsettled, report };

PairedVerdict paired_verdict(const PairedInterval& interval, const PairedTarget& target);
const char* paired_verdict_name(PairedVerdict verdict);

// Half the width a row's interval may take, as a share of its median, before
// the row stops asking for more pairs.
inline constexpr double kPairedWidth = 0.05;

// A row has enough pairs when it has at least `min_pairs` of them and its
// interval lies within median * (1 - width) .. median * (1 + width).
bool paired_settled(size_t pairs, size_t min_pairs, double median, const PairedInterval& interval,
                    double width = kPairedWidth);

// The line the paired_stats program prints for a row's samples so far:
// "MEDIAN LO HI VERDICT STATE PAIRS\n", STATE "settled" or "more" (the row
// wants another pair), the numbers with six significant digits.
std::string paired_summary(const std::vector<double>& samples, const PairedTarget& target, size_t min_pairs);

// One sample per line of text; every sample must be a finite number above
// zero (a time or a ratio of times). False, with the line's number in
// bad_line, on anything else.
bool paired_parse_samples(const std::string& text, std::vector<double>& samples, size_t& bad_line);

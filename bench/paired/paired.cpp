// SPDX-License-Identifier: Apache-2.0
#include "bench/paired/paired.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// splitmix64: small, fast and the same on every platform, so that an
// interval can be recomputed anywhere from the samples alone.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    // The unsigned addition wraps by definition, and the step is odd, so the state passes through
    // all 2^64 values before it repeats.
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// The median of an already sorted range.
double sorted_median(const std::vector<double>& v) {
  const size_t n = v.size();
  if (n == 0) return 0;
  // Five values take v[2]; four take the mean of v[1] and v[2].
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Linear interpolation between the order statistics around p * (n - 1).
double sorted_percentile(const std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  // For p = 0.025 over 4000 medians h is 99.975, so the result lies 0.975 of the way from v[99] to
  // v[100].
  const double h = p * double(v.size() - 1);
  const size_t below = size_t(std::floor(h));
  // With one value, or p = 1, there is no upper neighbour to interpolate towards.
  if (below + 1 >= v.size()) return v.back();
  return v[below] + (h - double(below)) * (v[below + 1] - v[below]);
}

// Newlines are not stripped: the sample parser has already split at them, and a target that ends
// in one is refused.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::vector<int> paired_round_order(int round, int commands) {
  std::vector<int> order;
  for (int k = 0; k < commands; ++k) order.push_back(round % 2 == 0 ? k : commands - 1 - k);
  return order;
}

double paired_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return sorted_median(values);
}

PairedInterval paired_bootstrap_median(std::vector<double> values, int resamples, uint64_t seed) {
  // Without this, an empty list would reach a modulo by zero below. The caller gets the interval 0
  // .. 0.
  if (values.empty() || resamples < 1) return {};
  // The generator draws indexes, so each index must stand for the same value whatever order the
  // samples came in.
  std::sort(values.begin(), values.end());
  SplitMix64 rng{seed};
  const size_t n = values.size();
  std::vector<double> draw(n), medians;
  medians.reserve(size_t(resamples));
  for (int r = 0; r < resamples; ++r) {
    // A bias of n / 2^64 from the modulo is far below anything a time shows.
    for (size_t i = 0; i < n; ++i) draw[i] = values[rng.next() % n];
    // Sorting in place is harmless, as the next resample overwrites every element of draw.
    std::sort(draw.begin(), draw.end());
    medians.push_back(sorted_median(draw));
  }
  std::sort(medians.begin(), medians.end());
  return {sorted_percentile(medians, 0.025), sorted_percentile(medians, 0.975)};
}

bool paired_parse_target(const std::string& text, PairedTarget& target) {
  const std::string t = trimmed(text);
  if (t == "report") {
    target = {PairedTargetKind::report, 0};
    return true;
  }
  PairedTargetKind kind;
  if (t.rfind("<=", 0) == 0) {
    kind = PairedTargetKind::at_most;
  } else if (t.rfind(">=", 0) == 0) {
    kind = PairedTargetKind::at_least;
  } else {
    return false;
  }
  const std::string number = trimmed(t.substr(2));
  // strtod would read an empty string as 0 with end on the terminator, and a bare "<=" would pass
  // as a target of 0.
  if (number.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it. "1e999" is caught that way; "inf" and
  // "nan" parse without error and need the isfinite test.
  errno = 0;
  const double value = std::strtod(number.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
  target = {kind, value};
  return true;
}

PairedVerdict paired_verdict(const PairedInterval& interval, const PairedTarget& target) {
  switch (target.kind) {
    case PairedTargetKind::at_most:
      // Against <=1.05, the interval 1.01 .. 1.05 passes, 1.06 .. 1.09 is short and 1.03 .. 1.07
      // is unsettled.
      if (interval.hi <= target.value) return PairedVerdict::pass;
      if (interval.lo > target.value) return PairedVerdict::short_of_target;
      return PairedVerdict::unsettled;
    case PairedTargetKind::at_least:
      if (interval.lo >= target.value) return PairedVerdict::pass;
      if (interval.hi < target.value) return PairedVerdict::short_of_target;
      return PairedVerdict::unsettled;
    case PairedTargetKind::report:
      break;
  }
  return PairedVerdict::report;
}

const char* paired_verdict_name(PairedVerdict verdict) {
  switch (verdict) {
    case PairedVerdict::pass: return "pass";
    case PairedVerdict::short_of_target: return "short";
    case PairedVerdict::unsettled: return "unsettled";
    case PairedVerdict::report: return "report";
  }
  return "report";
}

bool paired_settled(size_t pairs, size_t min_pairs, double median, const PairedInterval& interval,
                    double width) {
  // With min_pairs 0 and no samples, the median and both bounds are 0 and would otherwise count as
  // settled.
  if (pairs < min_pairs || pairs == 0) return false;
  // A median of 2 with width 0.05 needs the interval within 1.9 .. 2.1. The median must not be
  // negative, or the two bounds change places.
  return interval.lo >= median * (1 - width) && interval.hi <= median * (1 + width);
}

std::string paired_summary(const std::vector<double>& samples, const PairedTarget& target, size_t min_pairs) {
  const double median = paired_median(samples);
  const PairedInterval interval = paired_bootstrap_median(samples);
  char line[160];
  std::snprintf(line, sizeof line, "%.6g %.6g %.6g %s %s %zu\n", median, interval.lo, interval.hi,
                paired_verdict_name(paired_verdict(interval, target)),
                paired_settled(samples.size(), min_pairs, median, interval) ? "settled" : "more", samples.size());
  return line;
}

bool paired_parse_samples(const std::string& text, std::vector<double>& samples, size_t& bad_line) {
  samples.clear();
  size_t line = 0, at = 0;
  // at may equal the size: that last pass sees the empty text after a final newline and skips it
  // as blank.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Blank lines are counted too, so bad_line matches the input as an editor numbers it.
    ++line;
    const std::string t = trimmed(text.substr(at, end - at));
    at = end + 1;
    if (t.empty()) continue;
    char* stop = nullptr;
    errno = 0;
    const double v = std::strtod(t.c_str(), &stop);
    if (errno != 0 || *stop != '\0' || !std::isfinite(v) || v <= 0) {
      // The samples read before the bad line stay in the vector, so a caller must look at the
      // result before using them.
      bad_line = line;
      return false;
    }
    samples.push_back(v);
  }
  return true;
}

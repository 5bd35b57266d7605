// SPDX-License-Identifier: Apache-2.0
// The statistics that decide a bench row's verdict: the order of the
// commands in a round, the bootstrap interval of the median of the pair
// ratios, the verdict against a target, the rule that stops a row, and the
// input the paired_stats program accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/paired/paired.h"

namespace {

TEST(PairedRoundOrder, AlternatesForwardsAndBackwards) {
  std::vector<int> two, three;
  for (int r = 0; r < 4; ++r) {
    for (int k : paired_round_order(r, 2)) two.push_back(k);
  }
  for (int r = 0; r < 2; ++r) {
    for (int k : paired_round_order(r, 3)) three.push_back(k);
  }
  EXPECT_EQ(two, (std::vector<int>{0, 1, 1, 0, 0, 1, 1, 0}));  // A B B A A B B A
  EXPECT_EQ(three, (std::vector<int>{0, 1, 2, 2, 1, 0}));
}

// Over every two rounds each command takes each end of the round once: no
// command is always the first after a pause or always the one after the
// heaviest.
TEST(PairedRoundOrder, EveryCommandHasTheSameMeanPosition) {
  for (int commands = 1; commands <= 5; ++commands) {
    std::vector<int> position_sum(size_t(commands), 0);
    for (int r = 0; r < 6; ++r) {
      const auto order = paired_round_order(r, commands);
      ASSERT_EQ(order.size(), size_t(commands));
      std::vector<int> sorted = order;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int> all(static_cast<size_t>(commands));
      std::iota(all.begin(), all.end(), 0);
      EXPECT_EQ(sorted, all) << "round " << r << " runs every command once";
      for (int p = 0; p < commands; ++p) position_sum[size_t(order[size_t(p)])] += p;
    }
    for (int k = 0; k < commands; ++k) EXPECT_EQ(position_sum[size_t(k)], 3 * (commands - 1)) << commands;
  }
}

TEST(PairedMedian, OddEvenAndEmpty) {
  struct Case {
    std::vector<double> values;
    double median;
  };
  const Case kCases[] = {
      {{}, 0}, {{3}, 3}, {{3, 1}, 2}, {{5, 1, 3}, 3}, {{4, 1, 3, 2}, 2.5}, {{1, 1, 9, 9, 9}, 9},
  };
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(paired_median(c.values), c.median);
}

TEST(PairedBootstrap, EqualOrSingleSamplesGiveAPointInterval) {
  for (const std::vector<double>& v : {std::vector<double>{1.25}, std::vector<double>(9, 0.8)}) {
    const PairedInterval i = paired_bootstrap_median(v);
    EXPECT_DOUBLE_EQ(i.lo, v[0]);
    EXPECT_DOUBLE_EQ(i.hi, v[0]);
  }
}

// 1 .. 101: the median's sampling spread is about 100 / (2 sqrt(101)) = 5,
// so its 95 % interval is about 51 +- 10. A mean in place of the median
// (spread 2.9), a resample of other than 101 values, drawing without
// replacement or the 25th/75th percentiles all land outside these bounds.
TEST(PairedBootstrap, IntervalOfAUniformSampleHasTheMediansSpread) {
  std::vector<double> v(101);
  std::iota(v.begin(), v.end(), 1.0);
  const PairedInterval i = paired_bootstrap_median(v);
  EXPECT_GE(i.lo, 38);
  EXPECT_LE(i.lo, 45);
  EXPECT_GE(i.hi, 57);
  EXPECT_LE(i.hi, 64);
}

// One pair that met a burst of load must not move the interval: a median
// of ten resampled values is the outlier only when five or more of the ten
// draws are, which is far rarer than 2.5 %.
TEST(PairedBootstrap, OneWildPairLeavesTheIntervalAlone) {
  std::vector<double> v(9, 1.0);
  v.push_back(100.0);
  const PairedInterval i = paired_bootstrap_median(v);
  EXPECT_DOUBLE_EQ(i.lo, 1.0);
  EXPECT_DOUBLE_EQ(i.hi, 1.0);
}

TEST(PairedBootstrap, SameSamplesInAnyOrderGiveTheSameInterval) {
  std::mt19937 rng(7);
  std::lognormal_distribution<double> spread(0.0, 0.2);
  std::vector<double> v;
  for (int k = 0; k < 15; ++k) v.push_back(spread(rng));
  const PairedInterval a = paired_bootstrap_median(v);
  std::shuffle(v.begin(), v.end(), rng);
  const PairedInterval b = paired_bootstrap_median(v);
  EXPECT_EQ(a.lo, b.lo);
  EXPECT_EQ(a.hi, b.hi);
  // And it holds the median, within the samples' range.
  const double m = paired_median(v);
  EXPECT_LE(a.lo, m);
  EXPECT_GE(a.hi, m);
  EXPECT_LT(a.lo, a.hi);
  EXPECT_GE(a.lo, *std::min_element(v.begin(), v.end()));
  EXPECT_LE(a.hi, *std::max_element(v.begin(), v.end()));
}

TEST(PairedVerdict, WholeIntervalAgainstTheTarget) {
  const PairedTarget at_most{PairedTargetKind::at_most, 1.5};
  const PairedTarget at_least{PairedTargetKind::at_least, 3.0};
  const PairedTarget report{};
  struct Case {
    PairedInterval interval;
    PairedTarget target;
    const char* verdict;
  };
  const Case kCases[] = {
      {{1.2, 1.4}, at_most, "pass"},
      {{1.3, 1.5}, at_most, "pass"},  // the bound itself meets "at most"
      {{1.4, 1.6}, at_most, "unsettled"},
      {{1.5, 1.6}, at_most, "unsettled"},
      {{1.51, 1.7}, at_most, "short"},
      {{3.1, 4.0}, at_least, "pass"},
      {{3.0, 3.2}, at_least, "pass"},
      {{2.9, 3.1}, at_least, "unsettled"},
      {{2.5, 3.0}, at_least, "unsettled"},
      {{2.5, 2.99}, at_least, "short"},
      {{0.1, 100}, report, "report"},
  };
  for (const Case& c : kCases) {
    EXPECT_STREQ(paired_verdict_name(paired_verdict(c.interval, c.target)), c.verdict)
        << c.interval.lo << " .. " << c.interval.hi;
  }
}

TEST(PairedSettled, EnoughPairsAndAnIntervalWithinTheWidth) {
  struct Case {
    size_t pairs;
    PairedInterval interval;
    bool settled;
  };
  // Median 2.0: the interval may reach 1.9 .. 2.1.
  const Case kCases[] = {
      {9, {1.95, 2.05}, true},  {9, {1.9, 2.1}, true},    {30, {1.89, 2.0}, false},
      {9, {2.0, 2.11}, false},  {8, {2.0, 2.0}, false},   {0, {2.0, 2.0}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(paired_settled(c.pairs, 9, 2.0, c.interval), c.settled)
        << c.pairs << " pairs, " << c.interval.lo << " .. " << c.interval.hi;
  }
}

TEST(PairedParseTarget, AcceptsTheThreeFormsOnly) {
  struct Case {
    const char* text;
    bool ok;
    PairedTargetKind kind;
    double value;
  };
  const Case kCases[] = {
      {"<=1.5", true, PairedTargetKind::at_most, 1.5},   {"<= 1.5", true, PairedTargetKind::at_most, 1.5},
      {" >=3 ", true, PairedTargetKind::at_least, 3.0},  {"report", true, PairedTargetKind::report, 0},
      {"", false, {}, 0},         {"<=", false, {}, 0},       {"<= ", false, {}, 0},
      {"<=abc", false, {}, 0},    {"=1", false, {}, 0},       {"<1.5", false, {}, 0},
      {"<=1.5x", false, {}, 0},   {"<=nan", false, {}, 0},    {">=inf", false, {}, 0},
      {">=1e999", false, {}, 0},  {"reports", false, {}, 0},
  };
  for (const Case& c : kCases) {
    PairedTarget t{PairedTargetKind::at_least, 42};
    EXPECT_EQ(paired_parse_target(c.text, t), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(t.kind, c.kind) << c.text;
      EXPECT_DOUBLE_EQ(t.value, c.value) << c.text;
    }
  }
}

TEST(PairedParseSamples, PositiveFiniteNumbersOneALine) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<double> samples;
    size_t bad_line;
  };
  const Case kCases[] = {
      {"1\n2.5\n", true, {1, 2.5}, 0},
      {"", true, {}, 0},
      {"1\n\n 2 \r\n", true, {1, 2}, 0},
      {"0.5", true, {0.5}, 0},
      {"nan\n", false, {}, 1},
      {"1\n-2\n", false, {}, 2},
      {"1\n2\n0\n", false, {}, 3},
      {"1e999", false, {}, 1},
      {"1.5 s", false, {}, 1},
      {"1 2", false, {}, 1},
      {"inf", false, {}, 1},
  };
  for (const Case& c : kCases) {
    std::vector<double> got;
    size_t bad = 0;
    EXPECT_EQ(paired_parse_samples(c.text, got, bad), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(got, c.samples) << c.text;
    } else {
      EXPECT_EQ(bad, c.bad_line) << c.text;
    }
  }
}

// The line both drivers parse, compared whole.
TEST(PairedSummary, TheLineTheDriversRead) {
  const PairedTarget at_most{PairedTargetKind::at_most, 1.5};
  const PairedTarget at_least{PairedTargetKind::at_least, 3.0};
  EXPECT_EQ(paired_summary(std::vector<double>(9, 1.25), at_most, 9), "1.25 1.25 1.25 pass settled 9\n");
  EXPECT_EQ(paired_summary(std::vector<double>(8, 2.0), at_least, 9), "2 2 2 short more 8\n");
  EXPECT_EQ(paired_summary({1, 2}, PairedTarget{}, 1), "1.5 1 2 report more 2\n");
}

}  // namespace

// The statistics behind the benchmarks' figures: which quantile stands on how many samples, what a
// goal on a p99 is judged on, and the samples file the charts read.
#include "bench/report.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(Quantiles, StandWhereTenSamplesLieAboveThem) {
  EXPECT_EQ(bench::samples_needed(50), 20u);
  EXPECT_EQ(bench::samples_needed(90), 100u);
  EXPECT_EQ(bench::samples_needed(99), 1000u);
  bench::Spread s;
  s.n = 999;
  EXPECT_FALSE(s.p99_stands());
  s.n = 1000;
  EXPECT_TRUE(s.p99_stands());
  s.n = 19;
  EXPECT_FALSE(s.median_stands());
  s.n = 20;
  EXPECT_TRUE(s.median_stands());
}

TEST(Quantiles, NearestRank) {
  const std::vector<int64_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    double p;
    int64_t value;
  };
  for (const Case& c : {Case{0, 1}, Case{0.1, 1}, Case{0.11, 2}, Case{0.5, 5}, Case{0.51, 6},
                        Case{0.99, 10}, Case{1, 10}}) {
    EXPECT_EQ(bench::nearest_rank(ten, c.p), c.value) << "p " << c.p;
  }
  // A thousand: the p99 is the 990th, with ten above it.
  std::vector<int64_t> thousand(1000);
  for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<int64_t>(i + 1);
  EXPECT_EQ(bench::nearest_rank(thousand, 0.99), 990);
}

// One row per case: the samples, the bound on the p99, and what the goal is judged on.
struct TailCase {
  size_t n;
  double p99_ms, max_ms, bound_ms;
  bool on_p99, met;
  const char* verdict;
};

TEST(TailGoal, OnThePercentileWhereItStandsElseOnTheMaximumAgainstFiveMs) {
  const TailCase cases[] = {
      {1000, 0.4, 3.0, 0.5, true, true, "met on the p99"},
      {1000, 0.6, 0.7, 0.5, true, false, "MISSED on the p99"},
      {999, 0.1, 1.6, 0.5, false, true, "met on the max"},
      {91, 1.6, 1.6, 0.5, false, true, "met on the max"},
      {91, 0.1, 5.2, 0.5, false, false, "MISSED on the max"},
      {0, 0, 0, 0.5, false, false, "MISSED on the max"},
  };
  for (const TailCase& c : cases) {
    bench::Spread s;
    s.n = c.n;
    s.p99_ms = c.p99_ms;
    s.max_ms = c.max_ms;
    const bench::TailGoal g = bench::tail_goal(s, c.bound_ms);
    SCOPED_TRACE(testing::Message() << c.n << " samples, p99 " << c.p99_ms << ", max " << c.max_ms);
    EXPECT_EQ(g.on_p99, c.on_p99);
    EXPECT_EQ(g.met, c.met);
    EXPECT_EQ(g.value_ms, c.on_p99 ? c.p99_ms : c.max_ms);
    EXPECT_EQ(g.bound_ms, c.on_p99 ? c.bound_ms : bench::kMaxBoundMs);
    EXPECT_EQ(g.verdict_text(), c.verdict);
  }
}

TEST(Samples, AreWrittenAsTheirMultisetInAscendingOrder) {
  char tmpl[] = "/tmp/report_test-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  ASSERT_TRUE(bench::write_samples(dir, "tick.12", "tick lateness", {-5, 7, 7, 7, 90, 1000000}));
  std::ifstream in(dir + "/tick.12.samples");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "# tick lateness\n# 6 samples, in ns: value count\n-5 1\n7 3\n90 1\n1000000 1\n");
  EXPECT_FALSE(bench::write_samples(dir + "/no/such/dir", "x", "", {1}));
  EXPECT_TRUE(bench::write_samples("", "x", "", {1}));  // no directory: nothing to write
  std::filesystem::remove_all(dir);
}

}  // namespace

// Shared by the benchmarks: the rows of the printed table, the figures kept for
// docs/performance.md and the statistics behind them.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/clock.h"

namespace bench {

// Formats like printf into a std::string.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, again);
  va_end(again);
  return text;
}

// A verdict beside a figure that has a goal.
inline const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

// One row of the table: what was measured, the figure, the goal (may be empty) and the verdict
// (empty when there is no goal).
inline void row(std::FILE* out, const std::string& what, const std::string& figure,
                const std::string& goal = "", const char* judged = "") {
  std::fprintf(out, "  %-48s %-24s %-24s %s\n", what.c_str(), figure.c_str(), goal.c_str(), judged);
}

inline void heading(std::FILE* out, const std::string& title) {
  std::fprintf(out, "%s\n", title.c_str());
}

// Figures for docs/performance.md: each one a line "name value" appended to a file (bench/run
// passes it with --figures), where the name is letters, digits, '.' and '_' and the value the rest
// of the line, already formatted. Without a file, nothing is kept.
class Figures {
 public:
  void open(const char* path) { path_ = path ? path : ""; }
  void put(const std::string& name, const std::string& value) const {
    if (path_.empty()) return;
    // Opened for each figure, so that another benchmark appending meanwhile loses nothing.
    if (std::FILE* f = std::fopen(path_.c_str(), "a")) {
      std::fprintf(f, "%s %s\n", name.c_str(), value.c_str());
      std::fclose(f);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A quantile stands on a set of samples when at least kBeyond of them lie above it, so that it is
// not a reading of the few slowest: the p-th percentile needs kBeyond · 100 / (100 − p) samples,
// 1000 for the p99 and 20 for the median. Below that, a table shows the maximum instead.
constexpr size_t kBeyond = 10;
constexpr size_t samples_needed(int percent) {
  return kBeyond * 100 / static_cast<size_t>(100 - percent);
}

// A maximum takes in the host's rare stalls (1-4 ms on virtual machines, whatever the program
// does), so a goal on a p99 is judged on the maximum, where the p99 does not stand, against this.
constexpr double kMaxBoundMs = 5.0;

// Order statistics of a set of durations in nanoseconds.
struct Spread {
  size_t n = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;

  bool median_stands() const { return n >= samples_needed(50); }
  bool p99_stands() const { return n >= samples_needed(99); }
};

// The p-quantile (0 … 1) by the nearest-rank method: the smallest value with at least p·n of the
// values at or below it.
inline int64_t nearest_rank(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

// The spread of values already sorted.
inline Spread spread_of_sorted(const std::vector<int64_t>& sorted) {
  Spread s;
  s.n = sorted.size();
  if (sorted.empty()) return s;
  s.median_ms = static_cast<double>(nearest_rank(sorted, 0.5)) / 1e6;
  s.p99_ms = static_cast<double>(nearest_rank(sorted, 0.99)) / 1e6;
  s.max_ms = static_cast<double>(sorted.back()) / 1e6;
  return s;
}

inline Spread spread(std::vector<int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  return spread_of_sorted(ns);
}

// A quantile in milliseconds with three decimals, or "—" where it does not stand, as a figure.
inline std::string quantile_ms(double ms, bool stands) {
  return stands ? format("%.3f", ms) : std::string("—");
}

// The same for a row: "0.062 ms", or "— (needs 20)" for the `percent`-th percentile.
inline std::string quantile_text(double ms, bool stands, int percent) {
  return stands ? format("%.3f ms", ms) : format("— (needs %zu)", samples_needed(percent));
}

// A goal on the p99 of a spread, judged on the p99 where it stands and on the maximum against
// kMaxBoundMs where it does not.
struct TailGoal {
  bool on_p99 = false;  // judged on the p99; else on the maximum
  double value_ms = 0;
  double bound_ms = 0;
  bool met = false;

  // What was judged, for a row: "lateness p99 (of 10028 ticks)" or "lateness max (of 37 ticks;
  // a p99 needs 1000)".
  std::string what(const std::string& measure, size_t n, const char* unit) const {
    if (on_p99) return format("%s p99 (of %zu %s)", measure.c_str(), n, unit);
    return format("%s max (of %zu %s; a p99 needs %zu)", measure.c_str(), n, unit,
                  samples_needed(99));
  }
  std::string figure() const { return format("%.3f ms", value_ms); }
  std::string goal() const { return format("<= %g ms", bound_ms); }
  // "met on the p99", "MISSED on the max" …
  std::string verdict_text() const {
    return format("%s on the %s", met ? "met" : "MISSED", on_p99 ? "p99" : "max");
  }
};

inline TailGoal tail_goal(const Spread& s, double p99_bound_ms) {
  TailGoal g;
  g.on_p99 = s.p99_stands();
  g.value_ms = g.on_p99 ? s.p99_ms : s.max_ms;
  g.bound_ms = g.on_p99 ? p99_bound_ms : kMaxBoundMs;
  g.met = s.n > 0 && g.value_ms <= g.bound_ms;
  return g;
}

// Samples for the charts: a file for each set, named NAME.samples after the set's figures, in a
// directory that bench/run passes with --samples. The file is the exact multiset of the samples in
// nanoseconds, in ascending order, a line "VALUE COUNT" for each distinct value, after comment
// lines beginning with '#'. Without a directory, nothing is written.
inline bool write_samples(const std::string& dir, const std::string& name, const std::string& about,
                          const std::vector<int64_t>& sorted) {
  if (dir.empty()) return true;
  std::FILE* f = std::fopen((dir + "/" + name + ".samples").c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "# %s\n# %zu samples, in ns: value count\n", about.c_str(), sorted.size());
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i;
    while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
    std::fprintf(f, "%lld %zu\n", static_cast<long long>(sorted[i]), j - i);
    i = j;
  }
  return std::fclose(f) == 0;
}

}  // namespace bench

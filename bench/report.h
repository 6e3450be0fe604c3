// Shared by the benchmarks: the rows of the printed table and the statistics behind them.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Formats like printf into a std::string.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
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

// Order statistics of a set of durations in nanoseconds.
struct Spread {
  size_t n = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

// The p-quantile (0 … 1) by the nearest-rank method: the smallest value with at least p·n of the
// values at or below it.
inline int64_t nearest_rank(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t rank = static_cast<size_t>(p * static_cast<double>(sorted.size()) + 0.999999);
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

inline Spread spread(std::vector<int64_t> ns) {
  Spread s;
  s.n = ns.size();
  if (ns.empty()) return s;
  std::sort(ns.begin(), ns.end());
  s.median_ms = static_cast<double>(nearest_rank(ns, 0.5)) / 1e6;
  s.p99_ms = static_cast<double>(nearest_rank(ns, 0.99)) / 1e6;
  s.max_ms = static_cast<double>(ns.back()) / 1e6;
  return s;
}

}  // namespace bench

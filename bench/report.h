// Shared by the benchmarks: the rows of the printed table, the figures kept for
// docs/performance.md and the statistics behind them.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds.
inline int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The process's CPU time (user + system), in seconds to the nanosecond.
inline double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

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

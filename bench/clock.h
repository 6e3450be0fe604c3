// The clocks the benchmarks and their probes read: the host's monotonic clock and the process's
// CPU clock. They run outside the platform, which keeps its own time.
#pragma once

#include <time.h>

#include <cstdint>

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

}  // namespace bench

// The host's monotonic clock. The one place that reads it: the host machine's time is this clock,
// and the files a run writes, opened before any backend exists, time their flushes by it.
#pragma once

#include <cstdint>

namespace pc {

// CLOCK_MONOTONIC in nanoseconds.
int64_t host_clock_ns();

}  // namespace pc

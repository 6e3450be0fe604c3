// The host's clocks, each read in this one place: the monotonic one, which the host machine's
// time is taken from and by which the files a run writes, opened before any backend exists, time
// their flushes; and the wall clock, the local time of day.
#pragma once

#include <cstdint>

namespace pc {

// CLOCK_MONOTONIC in nanoseconds.
int64_t host_clock_ns();

// The local time of day now, in milliseconds since midnight; a leap second reads as :59.
int64_t host_wall_ms();

}  // namespace pc

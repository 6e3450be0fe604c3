/*
 * Joins the monotonic clock's seconds and nanoseconds into one 64-bit count.
 */
#include "pc/machine/host_clock.h"

#include <time.h>

namespace pc {

int64_t host_clock_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace pc

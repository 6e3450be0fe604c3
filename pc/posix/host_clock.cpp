/*
 * Turns each clock's timespec into one integer, keeping no state between calls.
 */
#include "pc/posix/host_clock.h"

#include <time.h>

#include <algorithm>

namespace pc {

int64_t host_clock_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t host_wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_sec may be 60; the cap keeps 23:59:60 below 86,400,000.
  return ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
         now.tv_nsec / 1'000'000;
}

}  // namespace pc

// The real-time clock's time as the BIOS reads it (INT 1Ah 02h): hours, minutes and seconds, each
// two packed BCD digits (MC146818, registers 0, 2 and 4 in BCD mode).
#pragma once

#include <array>
#include <cstdint>

#include "pc/devices/bcd.h"

namespace pc {

constexpr int64_t kMsPerDay = 86'400'000;

// Hours, minutes and seconds as the clock's three bytes give them, in that order.
using RtcBytes = std::array<uint8_t, 3>;

// The clock's bytes at `ms` milliseconds since midnight (wrapped into the day).
constexpr RtcBytes rtc_bytes(int64_t ms) {
  const int64_t seconds = (ms % kMsPerDay + kMsPerDay) % kMsPerDay / 1000;
  return {to_bcd(static_cast<int>(seconds / 3600)), to_bcd(static_cast<int>(seconds / 60 % 60)),
          to_bcd(static_cast<int>(seconds % 60))};
}

// The milliseconds since midnight that the clock's bytes stand for, in whole seconds; bytes that
// are no valid BCD count as their digits' values, as a BIOS's arithmetic would take them.
constexpr int64_t rtc_ms(const RtcBytes& bytes) {
  return (int64_t{bcd_value(bytes[0])} * 3600 + bcd_value(bytes[1]) * 60 + bcd_value(bytes[2])) *
         1000;
}

}  // namespace pc

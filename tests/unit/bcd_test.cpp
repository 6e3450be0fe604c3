// Packed BCD, as the real-time clock gives its time, and the clock's bytes for a time of day.
#include "pc/devices/bcd.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "pc/devices/rtc.h"

namespace pc {
namespace {

// Every value a clock field holds comes back from its BCD byte, and the byte's hexadecimal digits
// are its decimal ones: what a program that prints the clock in hex relies on.
TEST(Bcd, EveryTwoDigitValuePacksAsItsDecimalDigits) {
  for (int v = 0; v <= 99; ++v) {
    char hex[8], decimal[8];
    std::snprintf(hex, sizeof hex, "%02X", to_bcd(v));
    std::snprintf(decimal, sizeof decimal, "%02d", v);
    EXPECT_STREQ(hex, decimal);
    EXPECT_EQ(bcd_value(to_bcd(v)), v);
  }
}

// The clock's three bytes for a time of day, in whole seconds, wrapped into the day; and back.
TEST(Rtc, TheBytesOfATimeOfDayAndTheTimeOfTheBytes) {
  struct Case {
    int64_t ms;
    RtcBytes bytes;
  };
  const Case cases[] = {
      {0, {0x00, 0x00, 0x00}},
      {999, {0x00, 0x00, 0x00}},
      {(9 * 3600 + 5 * 60 + 7) * 1000 + 250, {0x09, 0x05, 0x07}},
      {kMsPerDay - 1, {0x23, 0x59, 0x59}},
      {kMsPerDay, {0x00, 0x00, 0x00}},
      {kMsPerDay + 61'000, {0x00, 0x01, 0x01}},
      {-1000, {0x23, 0x59, 0x59}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rtc_bytes(c.ms), c.bytes) << c.ms << " ms";
    EXPECT_EQ(rtc_ms(c.bytes), (c.ms % kMsPerDay + kMsPerDay) % kMsPerDay / 1000 * 1000) << c.ms;
  }
}

// Bytes that are no BCD (a clock gone wrong) count as their digits' values.
TEST(Rtc, BytesThatAreNoBcdCountAsTheirDigits) {
  EXPECT_EQ(rtc_ms({0x1a, 0x0f, 0xff}), ((1 * 10 + 10) * 3600 + 15 * 60 + (15 * 10 + 15)) * 1000);
}

}  // namespace
}  // namespace pc

// Packed BCD, as the real-time clock gives its time.
#include "pc/devices/bcd.h"

#include <gtest/gtest.h>

#include <cstdio>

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

}  // namespace
}  // namespace pc

// Packed BCD, as the real-time clock keeps its time: two decimal digits in one byte, the tens digit
// in the high four bits (MC146818, registers 0 to 5 in BCD mode), so that hexadecimal formatting
// prints the digits as they stand.
#pragma once

#include <cstdint>

namespace pc {

// 0 … 99 as packed BCD.
constexpr uint8_t to_bcd(int value) {
  return static_cast<uint8_t>((value / 10) << 4 | (value % 10));
}

// The value of a packed BCD byte.
constexpr int bcd_value(uint8_t bcd) {
  return (bcd >> 4) * 10 + (bcd & 0x0F);
}

}  // namespace pc

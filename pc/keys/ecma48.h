// The byte classes of ECMA-48 control sequences (5.4), which the answer fence and the key decoder
// both go by.
#pragma once

#include <cstdint>

namespace pc::ecma48 {

constexpr char kEsc = '\x1b';

// A parameter byte, 30h–3Fh: digits, ':', ';', and the private markers '<' '=' '>' '?'.
constexpr bool parameter_byte(uint8_t b) {
  return b >= 0x30 && b <= 0x3F;
}
// An intermediate byte, 20h–2Fh.
constexpr bool intermediate_byte(uint8_t b) {
  return b >= 0x20 && b <= 0x2F;
}
// A byte that goes on a control sequence: a parameter or intermediate byte.
constexpr bool inside_sequence(uint8_t b) {
  return intermediate_byte(b) || parameter_byte(b);
}
// The final byte that ends a control sequence, 40h–7Eh.
constexpr bool final_byte(uint8_t b) {
  return b >= 0x40 && b <= 0x7E;
}

}  // namespace pc::ecma48

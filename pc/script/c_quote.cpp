/*
 * Escapes bytes for C literals and maps escape letters back, both from kCEscapes. c_escaped_fit
 * measures by the rules append_c_escaped writes by, so the two must change together.
 */
#include "pc/script/c_quote.h"

#include <cstdint>

namespace pc {
namespace {

// The letter a byte is written with, or 0.
char escape_letter(uint8_t c) {
  for (const CEscape& e : kCEscapes) {
    if (e.written && static_cast<uint8_t>(e.byte) == c) return e.letter;
  }
  return 0;
}

bool printable(uint8_t c) {
  return c >= 0x20 && c < 0x7F;
}

size_t escaped_width(uint8_t c) {
  if (escape_letter(c)) return 2;
  return printable(c) ? 1 : 4;
}

}  // namespace

int c_escaped_byte(char letter) {
  for (const CEscape& e : kCEscapes) {
    if (e.letter == letter) return static_cast<uint8_t>(e.byte);
  }
  return -1;
}

void append_c_escaped(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    // Where char is signed, a byte from 80h up would be negative and c >> 4 would index before the
    // digits.
    const auto c = static_cast<uint8_t>(ch);
    if (const char letter = escape_letter(c)) {
      out += '\\';
      out += letter;
    } else if (printable(c)) {
      out += ch;
    } else {
      const char hex[] = {'\\', 'x', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
      out.append(hex, sizeof hex);
    }
  }
}

std::string c_quoted(std::string_view bytes) {
  std::string s = "\"";
  append_c_escaped(s, bytes);
  return s + "\"";
}

size_t c_escaped_fit(std::string_view bytes, size_t width) {
  size_t used = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    used += escaped_width(static_cast<uint8_t>(bytes[i]));
    // For "a\n" in width 2, a uses 1 and the newline brings it to 3, so 1 is returned.
    if (used > width) return i;
  }
  return bytes.size();
}

}  // namespace pc

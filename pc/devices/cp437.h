// The PC's character set, code page 437, and its mapping to Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace pc::cp437 {

// The Unicode character that shows the PC's glyph for a byte: 01h ☺, 41h A, C9h ╔, 7Fh ⌂; 00h a
// blank (U+0020); FFh U+00A0. Never a C0 or C1 control character or DEL, so no byte can reach a
// terminal as a control sequence.
char32_t to_unicode(std::uint8_t byte);

// The CP437 byte whose glyph is c, or -1 where the code page has none (č, €, control characters).
// ASCII 20h–7Eh map to themselves (so the blank U+0020 maps to 20h, not 00h); ☺ maps to 01h, ⌂ to
// 7Fh.
int from_unicode(char32_t c);

// Appends the UTF-8 encoding of c to out; a surrogate or a value beyond U+10FFFF is appended as
// U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace pc::cp437

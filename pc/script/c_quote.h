// Bytes as a C string literal, the one way the trace, the transcript and the recording quote what a
// program wrote or read: printable ASCII as it is, CR, LF and tab as \r \n \t, a quote and a
// backslash after a backslash, every other byte as \xHH (lower-case hex), as the virtual machine's
// script reads them back. One table of the escapes by letter serves both ways.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// The escapes that stand for a byte by a letter. The script reader takes \e for ESC too, which
// nothing writes (ESC is written \x1b).
struct CEscape {
  char letter;
  char byte;
  bool written;
};
inline constexpr CEscape kCEscapes[] = {
    {'r', '\r', true}, {'n', '\n', true},  {'t', '\t', true},
    {'"', '"', true},  {'\\', '\\', true}, {'e', '\x1b', false},
};

// The byte an escape's letter stands for (the `e` of \e: ESC), or -1 for none.
int c_escaped_byte(char letter);

// `bytes` in double quotes, escaped.
std::string c_quoted(std::string_view bytes);

// Appends `bytes` escaped, without the quotes.
void append_c_escaped(std::string& out, std::string_view bytes);

// How many of the first bytes of `bytes` fit, escaped, in `width` characters: the byte whose
// escape would pass `width` and every byte after it are left out.
size_t c_escaped_fit(std::string_view bytes, size_t width);

}  // namespace pc

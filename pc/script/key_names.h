// The names of keys, one table for all who write or read them: the script and the recording name a
// key by the word the script reader reads (esc, ctrl-[, f1, alt-x), and the trace shows a code with
// the name the key has on the keyboard (ESC, Enter). Several words may name one code (esc and
// ctrl-[ are both 27); the first of them is the one a recording writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

struct KeyName {
  std::string_view word;   // as a script writes it
  uint8_t code;            // the character code it gives, 0 for a key without one
  std::string_view shown;  // as the trace shows the code, where the word is the code's own
};

// The named keys. A code's own word comes first (esc … space); keys without a character all give
// 0. Besides these the reader takes ctrl-a … ctrl-z, alt- with any key, and f1 … f12.
inline constexpr KeyName kKeyNames[] = {
    {"esc", 27, "ESC"}, {"enter", 13, "Enter"}, {"tab", 9, "Tab"},    {"backspace", 8, "Backspace"},
    {"space", 32, ""},  {"ctrl-[", 27, ""},     {"ctrl-\\", 28, ""},  {"ctrl-]", 29, ""},
    {"ctrl-^", 30, ""}, {"ctrl-_", 31, ""},     {"ctrl-@", 0, ""},    {"ctrl-space", 0, ""},
    {"up", 0, ""},      {"down", 0, ""},        {"left", 0, ""},      {"right", 0, ""},
    {"home", 0, ""},    {"end", 0, ""},         {"pgup", 0, ""},      {"pgdn", 0, ""},
    {"ins", 0, ""},     {"del", 0, ""},         {"shift-tab", 0, ""},
};

// The code of the key a script's word names (esc, enter, ctrl-a, ctrl-\, alt-x, f12, up …), or -1
// where the word names none. A single character is no name: the script reader decodes it.
int named_key_code(std::string_view word);

// How a recording names a keystroke of code `code`, so that the script reader reads that code
// back: its own word where it has one (esc, enter, tab, backspace, space), a printable character
// as it is (but # and ", which a script reads as a comment and a string), otherwise "code N".
std::string key_word(uint8_t code);

// The keyboard's name for a code, as the trace shows it (ESC, Enter, Tab, Backspace), or empty.
std::string_view key_shown(uint8_t code);

}  // namespace pc

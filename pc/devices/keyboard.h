// The BIOS keyboard buffer (0040:001E): keystrokes taken from the keyboard, not yet read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pc {

// A keystroke as the BIOS stores it: scan code in the high byte, character code in the low.
using Keystroke = uint16_t;

// A ring of 16 words that holds at most 15 keystrokes, as the BIOS's does.
struct KeyboardBuffer {
  std::array<Keystroke, 16> ring{};
  int head = 0;
  int tail = 0;
};

bool keyboard_empty(const KeyboardBuffer& k);
bool keyboard_full(const KeyboardBuffer& k);
// Appends a keystroke; a full buffer drops it (the BIOS beeps).
void keyboard_put(KeyboardBuffer& k, Keystroke key);
// The oldest keystroke, left in the buffer.
std::optional<Keystroke> keyboard_peek(const KeyboardBuffer& k);
// The oldest keystroke, taken out of the buffer.
std::optional<Keystroke> keyboard_take(KeyboardBuffer& k);

}  // namespace pc

/*
 * Keystrokes enter at tail and leave at head, and both indices advance by the same wrapping step,
 * so equal indices can only mean an empty ring.
 */
#include "pc/devices/keyboard.h"

namespace pc {
namespace {
int next(int i) {
  return (i + 1) % 16;
}
}  // namespace

bool keyboard_empty(const KeyboardBuffer& k) {
  return k.head == k.tail;
}

bool keyboard_full(const KeyboardBuffer& k) {
  // With head 0 and tail 15 the step gives 0: full, slot 15 unused.
  return next(k.tail) == k.head;
}

void keyboard_put(KeyboardBuffer& k, Keystroke key) {
  if (keyboard_full(k)) return;
  k.ring[static_cast<size_t>(k.tail)] = key;
  k.tail = next(k.tail);
}

std::optional<Keystroke> keyboard_peek(const KeyboardBuffer& k) {
  if (keyboard_empty(k)) return std::nullopt;
  return k.ring[static_cast<size_t>(k.head)];
}

std::optional<Keystroke> keyboard_take(KeyboardBuffer& k) {
  auto key = keyboard_peek(k);
  if (key) k.head = next(k.head);
  return key;
}

}  // namespace pc

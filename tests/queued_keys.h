// Keys a test queues for a backend of its own, handed to the machine oldest first.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "pc/machine/backend.h"

namespace testkeys {

// The key at the front of the queue, left there.
inline std::optional<pc::Key> peek(const std::deque<uint8_t>& keys) {
  if (keys.empty()) return std::nullopt;
  return pc::Key{keys.front(), {}};
}

// The key at the front of the queue, taken from it.
inline std::optional<pc::Key> take(std::deque<uint8_t>& keys) {
  std::optional<pc::Key> key = peek(keys);
  if (key) keys.pop_front();
  return key;
}

}  // namespace testkeys

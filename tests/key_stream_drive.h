// A terminal for pc::KeyStream without a terminal: bytes that reach its queue at set moments, and
// the stream driven over them as the host's key reader drives it (keystrokes made out one after
// the other until none is, a byte pushed while the stream wants one and the queue has one, the
// question asked when the stream says), at each moment a byte arrives and at each deadline the
// stream gives. Header only, for the stream's unit tests and its fuzz target alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/keys/key_stream.h"

namespace keystream_drive {

// What a drive tells, each as it happens.
struct Hooks {
  // The stream says to ask the terminal at `now`: the hook asks (KeyStream::asked), and may have
  // the answer arrive.
  std::function<void(int64_t now)> ask;
  // A byte pushed ended an answer or a report (its bytes valid in the call only).
  std::function<void(const pc::HostExchange& heard, int64_t now)> heard;
  // A keystroke made out at `now`; its bytes are the stream's key_bytes().
  std::function<void(uint8_t key, int64_t now)> key;
  // A round is over at `now`: every byte arrived by then pushed, every keystroke made out.
  std::function<void(int64_t now)> round_ended;
};

class TimedTerminal {
 public:
  // `bytes` reach the queue at `at` (ns), after any that reach it at the same moment.
  void arrive(int64_t at, std::string_view bytes) {
    auto at_end = std::upper_bound(coming_.begin(), coming_.end(), at,
                                   [](int64_t t, const auto& b) { return t < b.first; });
    for (const char c : bytes) at_end = coming_.insert(at_end, {at, c}) + 1;
  }

  // Drives `stream` from moment 0 until nothing more arrives and nothing is pending: true, or
  // false where that took more than `most_rounds` rounds.
  bool drive(pc::KeyStream& stream, const Hooks& hooks, size_t most_rounds) {
    int64_t now = 0;
    for (size_t round = 0; round < most_rounds; ++round) {
      while (!coming_.empty() && coming_.front().first <= now) {
        queue_ += coming_.front().second;
        coming_.erase(coming_.begin());
      }
      for (;;) {
        stream.begin_key();
        while (stream.wants_byte()) {
          if (queue_.empty()) {
            if (stream.ask_due(now) && hooks.ask) hooks.ask(now);
            break;
          }
          const char byte = queue_.front();
          queue_.erase(0, 1);
          ++pushed_;
          const auto heard = stream.push(static_cast<uint8_t>(byte), now);
          if (heard && hooks.heard) hooks.heard(*heard, now);
        }
        const auto key = stream.end_key(now);
        if (!key) break;
        if (hooks.key) hooks.key(*key, now);
      }
      if (hooks.round_ended) hooks.round_ended(now);
      const int64_t next =
          std::min(coming_.empty() ? INT64_MAX : coming_.front().first, stream.next_deadline());
      if (next == INT64_MAX) return true;
      now = std::max(now + 1, next);
    }
    return false;
  }

  // Bytes arrived and not pushed yet.
  bool queue_empty() const { return queue_.empty(); }
  // Bytes pushed so far.
  size_t pushed() const { return pushed_; }

 private:
  std::vector<std::pair<int64_t, char>> coming_;  // sorted by time, in arrival order
  std::string queue_;
  size_t pushed_ = 0;
};

}  // namespace keystream_drive

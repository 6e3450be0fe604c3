// The terminal's key path as one pure piece: each byte the terminal sends goes in with the moment
// it was read; keystrokes with the bytes each came from, the answers and reports taken out of the
// stream, when to ask the terminal and the next deadline come out, as values. It reads no
// descriptor and no clock: the key reader (key_reader.h) reads both and hands each byte on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/keys/answer_fence.h"
#include "pc/keys/asker.h"
#include "pc/keys/keydecoder.h"
#include "pc/machine/observer.h"

namespace pc {

class KeyStream {
 public:
  // Decodes keys for the terminal type `term` (getenv("TERM")); the terminal is asked its
  // question only where `may_ask` (a terminal, with a TERM that may be asked anything).
  KeyStream(const char* term, bool may_ask);
  KeyStream(const KeyStream&) = delete;
  KeyStream& operator=(const KeyStream&) = delete;

  // Raw mode began with `queued` bytes at the terminal, typed before the program took the
  // keyboard: no byte of theirs is still on its way, so the last of them ends a sequence (a lone
  // ESC is the ESC key). -1: raw mode was in force already, and the count stands.
  void typed_ahead(int queued);

  // Begins to make out the next keystroke: one decoded already is it.
  void begin_key();
  // Whether the reader is to read another byte for it: none is made out yet, or an answer has
  // begun, which is read to its end so that none of it is left behind.
  bool wants_byte() const { return !key_ || fence_.in_answer(); }
  // A byte read from the terminal at `now`, in the order read. Returns the answer or report it
  // ended, as what watches the run is told it (its bytes valid until the next push). Between
  // begin_key and end_key it goes to making out the keystroke; outside, it is read for an answer
  // owed, and the keys it completes stay decoded. With `line`, the bytes of keys go on a console
  // line until the line ends, and on to the decoder after that.
  std::optional<HostExchange> push(uint8_t byte, int64_t now, std::string* line = nullptr);
  // Nothing more is queued at the terminal at `now`, no keystroke is made out: whether to ask the
  // terminal now, to learn whether and how fast it answers (unless keys typed ahead are still to
  // be read), or about a lone ESC, which its answer decides.
  bool ask_due(int64_t now);
  // The question `question` went out at `now`: the exchange to tell what watches the run.
  HostExchange asked(std::string_view question, int64_t now);
  // The keystroke made out by `now`, if any: what is pending is decided as it stands once its
  // escape deadline has passed. Its bytes are key_bytes() from here.
  std::optional<uint8_t> end_key(int64_t now);
  // The terminal went away while a keystroke was made out: it is dropped.
  void drop_key();

  // The bytes the last keystroke came from (never an answer's); a token of several keys gives
  // its bytes to each.
  std::string_view key_bytes() const { return last_key_bytes_; }
  // Keystrokes decoded and not handed over yet, oldest first.
  std::vector<uint8_t> decoded() const;
  // The oldest of them, if any.
  std::optional<uint8_t> first_decoded() const { return decoder_.first_queued(); }
  // Bytes pushed may still begin a longer sequence (a lone ESC, say).
  bool pending() const { return decoder_.pending() || fence_.holding(); }
  // Input waits that is no keystroke handed over: a sequence begun or a keystroke decoded.
  bool has_input() const { return pending() || decoder_.has_queued(); }
  // When what is pending is decided as it stands: the escape wait after its last byte;
  // INT64_MAX where nothing is pending.
  int64_t next_deadline() const;

  // An answer has begun, or one is owed and still worth waiting for, at `now`: read before
  // anything looks whether input waits, so that it never counts as input.
  bool answer_owed(int64_t now) { return fence_.in_answer() || asker_.owed(now); }
  // Whether to go on reading for an answer on the way out at `now`.
  bool answer_awaited(int64_t now) {
    return fence_.in_answer() || asker_.leaving_wait_until(now) >= 0;
  }
  // How long an answer is read for on the way out, at `now`: the time until which it is
  // waited for, or -1 where none is owed. An answer owed is waited for a few round trips after
  // its question, the first one's up to a second; the rest of one begun is on its way, and is
  // waited for up to the silence limit after the question, or a little while.
  int64_t leaving_deadline(int64_t now);
  // A console line read with an answer owed ends: an ESC held back was typed before the line is
  // read, as much as any byte the fence let pass, and goes on it unless it has ended.
  void end_line(std::string& line);

 private:
  // A key's bytes on to the decoder.
  void hand_on(std::string_view bytes);
  // What the fence and the decoder hold decoded as it stands; the next keystroke.
  std::optional<uint8_t> force();
  // The answer or report the fence just ended, at `now`.
  HostExchange heard(int64_t now);

  KeyDecoder decoder_;
  AnswerFence fence_;
  Asker asker_;
  bool may_ask_ = false;
  bool making_key_ = false;     // between begin_key and end_key
  std::optional<uint8_t> key_;  // the keystroke being made out
  int64_t last_byte_ns_ = 0;    // when the last byte of a key came
  std::string key_bytes_;       // pushed since the last keystroke was made out
  std::string last_key_bytes_;  // those of the last keystroke
  int typed_ahead_ = 0;         // bytes queued before the keyboard was taken, not yet pushed
};

// A console line ends at CR (Enter in raw mode) or LF.
bool line_ended(std::string_view line);

}  // namespace pc

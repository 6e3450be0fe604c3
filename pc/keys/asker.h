// When the terminal is asked for its Primary Device Attributes (ESC [ c), whose answer fences every
// byte the terminal sent before it: once to learn whether it answers and how fast, and then after a
// lone ESC, which the answer decides at once. Times are the host clock's, in nanoseconds, passed
// in.
#pragma once

#include <cstdint>

namespace pc {

// Whether a terminal of type `term` (getenv("TERM")) may be asked anything: not where TERM is
// unset, empty or "dumb".
bool may_ask(const char* term);

class Asker {
 public:
  enum class State {
    not_asked,  // no question yet
    learning,   // the first question is out
    quick,      // it answers well within the escape wait: asked after a lone ESC
    slow,       // it answers, but not well within the escape wait: the wait stays
    silent,     // a question went unanswered for too long: never asked again nor waited for
  };

  // An answer not come this long after its question never will: the terminal is silent.
  static constexpr int64_t kSilentAfterNs = 100'000'000;
  // A terminal answering within this is quick: an answer beats the 50 ms escape wait by far.
  static constexpr int64_t kQuickWithinNs = 25'000'000;
  // The first question's answer, on a slow link, may come long after the terminal counts as
  // silent; on the way out it is waited for up to this long after the question, so that it never
  // reaches the shell.
  static constexpr int64_t kFirstAnswerAwaitedNs = 1'000'000'000;

  // The state at `now`: a question out for kSilentAfterNs has made the terminal silent.
  State state(int64_t now);
  // Whether to ask now to learn: nothing asked yet.
  bool learn(int64_t now) { return state(now) == State::not_asked; }
  // Whether to ask about a lone ESC now: the terminal is quick and no question is out.
  bool ask_about_escape(int64_t now) { return state(now) == State::quick && !out_; }
  // A question went out at `now`.
  void asked(int64_t now);
  // An answer to Primary Device Attributes came at `now`. Returns its round trip if it was the
  // answer owed, or -1 (an answer that came twice, or after the terminal counted as silent).
  int64_t answered(int64_t now);

  // Whether an answer is owed that is worth waiting for, at `now`.
  bool owed(int64_t now) { return state(now) != State::silent && out_; }
  // Until when an answer is waited for on the way out (an end, a suspend, a console line) at
  // `now`: the first question's for up to kFirstAnswerAwaitedNs after it, silent or not; a later
  // one's as wait_until says. -1 where none is awaited.
  int64_t leaving_wait_until(int64_t now);
  // Until when an answer owed is waited for: a few round trips after its question (the silence
  // limit while none has been seen), never beyond the silence limit.
  int64_t wait_until() const;
  // When the last question went out, or -1 before any.
  int64_t asked_ns() const { return asked_ns_; }

 private:
  State state_ = State::not_asked;
  bool out_ = false;  // a question is out, its answer not come
  int64_t asked_ns_ = -1;
  int64_t round_trip_ns_ = -1;
  int64_t first_asked_ns_ = -1;
  bool first_answered_ = false;  // an answer came, however late: the first question's
};

}  // namespace pc

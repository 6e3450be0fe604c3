#include "pc/keys/asker.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// The wait for an answer owed: this many round trips, and this much more for the scheduler's
// stalls (a millisecond or a few on a loaded machine).
constexpr int64_t kRoundTripsWaited = 4;
constexpr int64_t kWaitMarginNs = 10'000'000;

}  // namespace

bool may_ask(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

Asker::State Asker::state(int64_t now) {
  if (out_ && now - asked_ns_ >= kSilentAfterNs) {
    out_ = false;
    state_ = State::silent;
  }
  return state_;
}

void Asker::asked(int64_t now) {
  out_ = true;
  asked_ns_ = now;
  if (state_ == State::not_asked) {
    state_ = State::learning;
    first_asked_ns_ = now;
  }
}

int64_t Asker::answered(int64_t now) {
  // A terminal answers in order: the first answer is the first question's.
  first_answered_ = true;
  if (state(now) == State::silent || !out_) return -1;
  out_ = false;
  round_trip_ns_ = now - asked_ns_;
  state_ = round_trip_ns_ < kQuickWithinNs ? State::quick : State::slow;
  return round_trip_ns_;
}

int64_t Asker::leaving_wait_until(int64_t now) {
  const int64_t first_until = first_asked_ns_ + kFirstAnswerAwaitedNs;
  if (first_asked_ns_ >= 0 && !first_answered_ && now < first_until) return first_until;
  return owed(now) ? wait_until() : -1;
}

int64_t Asker::wait_until() const {
  if (round_trip_ns_ < 0) return asked_ns_ + kSilentAfterNs;
  return asked_ns_ + std::min(kSilentAfterNs, kRoundTripsWaited * round_trip_ns_ + kWaitMarginNs);
}

}  // namespace pc

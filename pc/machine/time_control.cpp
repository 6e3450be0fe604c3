/*
 * Converts between an outside clock and the time that follows it, measuring both from one base
 * pair that run and hold replace. The header answers directly while plain_ is set; otherwise the
 * changed_ methods here do. While held, the time moves only through step_to, and service calls
 * spend the allowance that a new run or hold clears.
 */
#include "pc/machine/time_control.h"

#include <limits>

namespace pc {
namespace {

constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();
constexpr int64_t kEarliest = std::numeric_limits<int64_t>::min();
__extension__ typedef __int128 Wide;

// a · num / den, rounded toward minus infinity or (up) toward plus infinity, in 128 bits: a day in
// nanoseconds times 50 would still fit in 64, a stored clock of years might not.
int64_t scaled(int64_t a, int64_t num, int64_t den, bool up) {
  const Wide product = static_cast<Wide>(a) * num;
  Wide q = product / den;
  const Wide r = product % den;
  // Division truncates toward zero, so only a remainder on the rounding side moves q: -7/2 gives
  // -3, then -4 rounding down.
  if (r != 0 && ((r > 0) == up)) q += up ? 1 : -1;
  return static_cast<int64_t>(q);
}

}  // namespace

int64_t TimeControl::changed_time_of(int64_t clock_ns) const {
  if (held_) return base_time_ns_;
  if (speed_.fastest()) return kLatest;
  if (speed_.full()) return base_time_ns_ + (clock_ns - base_clock_ns_);
  return base_time_ns_ + scaled(clock_ns - base_clock_ns_, speed_.num, speed_.den, /*up=*/false);
}

int64_t TimeControl::changed_moment_of(int64_t time_ns) const {
  // Tested before held_, so a time already reached gets a finite moment even while held.
  if (time_ns <= base_time_ns_) return base_clock_ns_ - (base_time_ns_ - time_ns);
  if (held_) return kLatest;
  if (speed_.fastest()) return kEarliest;
  if (speed_.full()) return base_clock_ns_ + (time_ns - base_time_ns_);
  // Rounding up keeps the time from falling short at that moment: at speed 3/2, 4 ns need 3 ns of
  // clock, not 2.
  return base_clock_ns_ + scaled(time_ns - base_time_ns_, speed_.den, speed_.num, /*up=*/true);
}

void TimeControl::run(int64_t clock_ns, int64_t time_ns, Speed speed) {
  if (!speed.full()) left_full_speed_ = true;
  base_clock_ns_ = clock_ns;
  base_time_ns_ = time_ns;
  speed_ = speed;
  held_ = false;
  plain_ = speed.full();
  calls_allowed_ = 0;
  in_allowed_call_ = false;
}

void TimeControl::hold(int64_t clock_ns, int64_t time_ns) {
  left_full_speed_ = true;
  base_clock_ns_ = clock_ns;
  base_time_ns_ = time_ns;
  held_ = true;
  plain_ = false;
  calls_allowed_ = 0;
  in_allowed_call_ = false;
}

void TimeControl::step_to(int64_t time_ns) {
  if (held_ && time_ns > base_time_ns_) base_time_ns_ = time_ns;
}

bool TimeControl::take_call() {
  if (!held_) return true;
  // With no calls left this also ends the previous allowed call.
  in_allowed_call_ = calls_allowed_ != 0;
  if (!in_allowed_call_) return false;
  --calls_allowed_;
  return true;
}

bool TimeControl::in_call_allowed() {
  if (!held_ || in_allowed_call_) return true;
  return take_call();
}

}  // namespace pc

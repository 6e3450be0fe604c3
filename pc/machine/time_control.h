// How a machine's time follows a clock outside it: at full speed, slowed or sped up by a fraction,
// held still, or as fast as it goes; and how many service calls a held machine may still make (a
// step). A plain value, the same for the machine over its backend's clock (machine.h) and for the
// page's replay over the browser's (pc/web/replay.cpp).
#pragma once

#include <cstdint>

namespace pc {

// The machine's time runs `num` / `den` as fast as the clock: 1/1 full speed, 1/50 the slowest a
// page offers, 10/1 a replay sped up. `num` 0 is as fast as it goes (a replay alone).
struct Speed {
  int32_t num = 1;
  int32_t den = 1;
  bool operator==(const Speed&) const = default;
  bool full() const { return num == den; }
  bool fastest() const { return num == 0; }
};

// What the page's controls ask of a machine's time, as the page numbers them (web/bridge.js).
enum class TimeCommand : int { run = 0, hold = 1, step_tick = 2, step_call = 3 };

class TimeControl {
 public:
  // The time at the clock's moment `clock_ns`: held, it stands where it was held (or stepped to);
  // as fast as it goes, it is as late as any time can be (INT64_MAX).
  int64_t time_of(int64_t clock_ns) const {
    if (plain_) [[likely]]
      return base_time_ns_ + (clock_ns - base_clock_ns_);
    return changed_time_of(clock_ns);
  }
  // The first moment of the clock at which the time reaches `time_ns`: INT64_MAX where it never
  // does while held; at once (INT64_MIN) as fast as it goes. A moment before the latest change is
  // taken at full speed back from it.
  int64_t moment_of(int64_t time_ns) const {
    if (plain_) [[likely]]
      return base_clock_ns_ + (time_ns - base_time_ns_);
    return changed_moment_of(time_ns);
  }

  // From the clock's moment `clock_ns`, where the time stands at `time_ns`: the time runs at
  // `speed`, or is held still. The caller says where the time stands (as fast as it goes, the
  // clock cannot).
  void run(int64_t clock_ns, int64_t time_ns, Speed speed);
  void hold(int64_t clock_ns, int64_t time_ns);
  // Held, the time moves on to `time_ns` (a tick's moment), never back.
  void step_to(int64_t time_ns);
  // Held, the machine may make `calls` more service calls before it stands again.
  void allow_calls(int calls) { calls_allowed_ += calls; }
  // At the start of a service call: whether the machine may go on, running, or held with a call a
  // step allowed, which this call then is.
  bool take_call();
  // Inside a service call that waits: whether it may go on, running, or held in the call a step
  // allowed; a call the machine was held in takes the next call allowed, and goes on to its end.
  bool in_call_allowed();

  bool held() const { return held_; }
  // Held, whether the machine is in a call a step let go, which runs as a machine that goes on.
  bool stepping() const { return held_ && in_allowed_call_; }
  Speed speed() const { return speed_; }
  // Whether the time has ever been held or run at another speed than full: from then on the
  // machine's wall clock follows its time, not the clock.
  bool left_full_speed() const { return left_full_speed_; }

 private:
  // The same, held or at another speed than full.
  int64_t changed_time_of(int64_t clock_ns) const;
  int64_t changed_moment_of(int64_t time_ns) const;

  bool plain_ = true;          // at full speed, not held: every call of the machine's time asks
  int64_t base_clock_ns_ = 0;  // the clock's moment of the latest change
  int64_t base_time_ns_ = 0;   // the time then; 0 at 0 until the first change: the clock itself
  Speed speed_;
  bool held_ = false;
  bool left_full_speed_ = false;
  int calls_allowed_ = 0;
  bool in_allowed_call_ = false;  // held, the call going on is one a step allowed
};

}  // namespace pc

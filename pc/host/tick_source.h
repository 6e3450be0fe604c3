// The host's tick source: a POSIX timer on CLOCK_MONOTONIC whose signal, the tick's
// (Signals::tick_signal), comes to the program's own thread wherever its main flow is, and raises
// IRQ 0 there; held off between CLI and STI by blocking that signal.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

#include "pc/host/signals.h"
#include "pc/machine/backend.h"

namespace pc {

class TimerTickSource final : public TickSource {
 public:
  // Takes the tick's signal over from `signals` and creates the timer, aimed at the calling
  // thread. One per process; without a timer (none could be made) it never fires.
  explicit TimerTickSource(const Signals& signals);
  TimerTickSource(const TimerTickSource&) = delete;
  TimerTickSource& operator=(const TimerTickSource&) = delete;

  void hold() override;
  void release() override;
  void arm(int64_t clock_ns) override;
  void disarm() override;

 private:
  // IRQ 0: every tick due raised (tick_interrupt), then the timer armed for the next. The same
  // signal from anywhere but the timer (kill, sigqueue) is no tick: it ends the program as the
  // other ending signals do.
  static void on_tick(int sig, siginfo_t* info, void*);

  sigset_t tick_set_{};
  timer_t timer_{};
  bool timer_ok_ = false;
};

}  // namespace pc

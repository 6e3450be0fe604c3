#include "pc/host/tick_source.h"

#include <algorithm>
#include <cerrno>

#include "pc/machine/machine.h"
#include "pc/posix/host_clock.h"

namespace pc {
namespace {

// After the ticks of one wake-up have been raised, the main flow has at least this long before the
// next. At counts the host cannot serve one tick at a time (below about 120, over 10 000 ticks a
// second), ticks then come in batches of all those due, and the program still runs.
constexpr int64_t kMinTickGapNs = 100'000;

TimerTickSource* the_source = nullptr;

timespec to_timespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

}  // namespace

TimerTickSource::TimerTickSource(const Signals& signals) {
  the_source = this;
  sigemptyset(&tick_set_);
  sigaddset(&tick_set_, Signals::tick_signal());
  // Every noted signal is held off while the tick's handler runs, which notes the tick's signal
  // from anyone else: no note is ever made inside another.
  struct sigaction tick {};
  tick.sa_sigaction = &TimerTickSource::on_tick;
  tick.sa_flags = SA_SIGINFO | SA_RESTART;
  tick.sa_mask = signals.noted_set();
  sigaction(Signals::tick_signal(), &tick, nullptr);

  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = Signals::tick_signal();
  ev.sigev_value.sival_ptr = this;  // how the handler knows the timer's own signal
  ev._sigev_un._tid = gettid();     // the program's own thread, wherever its main flow is
  timer_ok_ = timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
}

void TimerTickSource::hold() {
  sigprocmask(SIG_BLOCK, &tick_set_, nullptr);
}

void TimerTickSource::release() {
  sigprocmask(SIG_UNBLOCK, &tick_set_, nullptr);
}

void TimerTickSource::arm(int64_t clock_ns) {
  if (!timer_ok_) return;
  itimerspec when{};
  when.it_value = to_timespec(clock_ns);
  timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
}

void TimerTickSource::disarm() {
  if (!timer_ok_) return;
  itimerspec off{};
  timer_settime(timer_, 0, &off, nullptr);
}

// Every tick due is raised, then the timer sleeps until the next one, or for the least gap that
// leaves the main flow its share.
void TimerTickSource::on_tick(int sig, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER || info->si_value.sival_ptr != the_source)
    return Signals::note(sig);
  const int saved = errno;
  const int64_t next = tick_interrupt();
  if (next == INT64_MAX) {
    the_source->disarm();
  } else {
    the_source->arm(std::max(next, host_clock_ns() + kMinTickGapNs));
  }
  errno = saved;
}

}  // namespace pc

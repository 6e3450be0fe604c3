#include "pc/host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pc/devices/vector_table.h"
#include "pc/machine/host_clock.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

// Signals whose default action ends the process: the main flow acts on them between its own steps
// (at a safe point, or when a wait ends), giving the terminal back before it ends by the same
// signal; their handlers only note them. The real-time signals, which end a process too, are added
// at run time (SIGRTMIN is not a constant), the tick's among them where another process sends it.
// SIGPIPE and SIGXFSZ are ignored from the terminal build's start (pc/boot/terminal.cpp).
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT};
// Signals a fault raises in the program itself, which cannot go on from there: their handler puts
// the terminal back as it was found, with only what is safe in a handler, and the process dies by
// the signal. Sent by another process, they end the program as the ending ones do.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// After the ticks of one wake-up have been raised, the main flow has at least this long before the
// next. At counts the host cannot serve one tick at a time (below about 120, over 10 000 ticks a
// second), ticks then come in batches of all those due, and the program still runs.
constexpr int64_t kMinTickGapNs = 100'000;

Signals* the_signals = nullptr;

// Ends the process as `signal` would have ended it, with nothing but what is safe in a handler.
void die_by(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(signal, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

timespec to_timespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

}  // namespace

void Signals::on_fault(int sig, siginfo_t* info, void*) {
  if (info && info->si_code == SI_USER && info->si_pid != getpid()) return on_noted(sig);
  if (restore_on_fault_) restore_on_fault_();
  die_by(sig);
  // A fault of the hardware's raises itself again on the way back, now to its default action.
}

void Signals::wake() {
  if (wake_write_ < 0) return;
  const int saved = errno;
  (void)!write(wake_write_, "", 1);  // a full pipe is readable already
  errno = saved;
}

// Noted for the main flow, which acts on it at its next safe point or when its wait ends: the
// wait that it is in, or the next it sleeps in, however soon after the note it begins.
void Signals::on_noted(int sig) {
  switch (sig) {
    case SIGTSTP: pending_stop_ = 1; break;
    case SIGCONT: pending_continue_ = 1; break;
    case SIGWINCH: pending_resize_ = 1; break;
    default:
      if (pending_end_ == 0) pending_end_ = sig;
      endings_ = endings_ + 1;  // the handler runs with every noted signal blocked
      break;
  }
  pending_any_ = 1;
  wake();
}

int Signals::tick_signal() {
  return SIGRTMIN;
}

Signals::Signals() {
  the_signals = this;
  // With no descriptor left for the pipe, a signal is heard by the wait it comes in alone.
  int wake_pipe[2];
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = wake_pipe[0];
    wake_write_ = wake_pipe[1];
  }

  // Every signal that is noted, blocked while the tick's handler runs, which notes the tick's
  // signal from anyone else: no note is ever made inside another.
  sigset_t noted{};
  sigemptyset(&noted);
  for (int sig : kEndingSignals) sigaddset(&noted, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&noted, sig);
  for (int sig : kTerminalSignals) sigaddset(&noted, sig);

  sigemptyset(&tick_set_);
  sigaddset(&tick_set_, tick_signal());
  struct sigaction tick {};
  tick.sa_sigaction = &Signals::on_tick;
  tick.sa_flags = SA_SIGINFO | SA_RESTART;
  tick.sa_mask = noted;
  sigaction(tick_signal(), &tick, nullptr);

  // Noted at any time, acted on by the main flow between its own steps.
  struct sigaction on {};
  // No SA_RESTART: a sleep or a read the signal comes in returns, so that it is acted on.
  on.sa_handler = &Signals::on_noted;
  sigfillset(&on.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &on, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (sig != tick_signal()) sigaction(sig, &on, nullptr);
  }
  for (int sig : kTerminalSignals) sigaction(sig, &on, nullptr);

  struct sigaction fault {};
  fault.sa_sigaction = &Signals::on_fault;
  fault.sa_flags = SA_SIGINFO;
  sigfillset(&fault.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &fault, nullptr);
  sigprocmask(SIG_BLOCK, nullptr, &wait_mask_);
  sigdelset(&wait_mask_, tick_signal());

  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = tick_signal();
  ev.sigev_value.sival_ptr = this;  // how the handler knows the timer's own signal
  ev._sigev_un._tid = gettid();     // the program's own thread, wherever its main flow is
  timer_ok_ = timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
}

void Signals::hold_ticks() {
  if (holds_++ == 0) sigprocmask(SIG_BLOCK, &tick_set_, nullptr);
}

void Signals::release_ticks() {
  if (--holds_ == 0) sigprocmask(SIG_UNBLOCK, &tick_set_, nullptr);
}

// IRQ 0 from the host: raise every tick that is due, then sleep until the next one, or for the
// least gap that leaves the main flow its share. The same signal from anywhere but the timer (kill,
// sigqueue) is no tick: it ends the program as the other ending signals do.
void Signals::on_tick(int sig, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER || info->si_value.sival_ptr != the_signals) return on_noted(sig);
  const int saved = errno;
  the_signals->in_tick_ = 1;
  timer_deliver(machine().timer, host_clock_ns());
  the_signals->arm_next_tick(host_clock_ns() + kMinTickGapNs);
  the_signals->in_tick_ = 0;
  errno = saved;
}

void Signals::arm_next_tick(int64_t not_before) {
  if (!timer_ok_) return;
  if (!tick_vector_hooked()) return disarm();
  const Timer& t = machine().timer;
  itimerspec when{};
  when.it_value = to_timespec(std::max(timer_moment(t, t.delivered.load() + 1), not_before));
  timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
}

void Signals::disarm() {
  if (!timer_ok_) return;
  itimerspec off{};
  timer_settime(timer_, 0, &off, nullptr);
}

void Signals::sleep(pollfd* fds, int count, int64_t deadline, bool woken_by_notes) {
  timespec timeout{};
  timespec* limit = nullptr;
  if (deadline != INT64_MAX) {
    timeout = to_timespec(std::max<int64_t>(0, deadline - host_clock_ns()));
    limit = &timeout;
  }
  // The wake pipe beside the caller's descriptors: a signal noted after the caller last looked,
  // even one that came just before this call, ends the sleep.
  pollfd all[kMaxSleepFds + 1];
  const int used = std::min(count, kMaxSleepFds);
  std::copy(fds, fds + used, all);
  all[used] = pollfd{woken_by_notes ? wake_read_ : -1, POLLIN, 0};
  ppoll(all, static_cast<nfds_t>(used + 1), limit, &wait_mask_);
  for (int i = 0; i < used; ++i) fds[i].revents = all[i].revents;
}

void Signals::take_notes() {
  if (!pending_any_ || pending_end_ != 0) return;
  pending_any_ = 0;
  char bytes[64];
  while (wake_read_ >= 0 && read(wake_read_, bytes, sizeof bytes) == ssize_t{sizeof bytes}) {
  }
  // An ending signal noted while the pipe was read keeps its wake-up.
  if (pending_end_ != 0) {
    pending_any_ = 1;
    wake();
  }
}

bool Signals::consume_stop() {
  if (!pending_stop_) return false;
  pending_stop_ = 0;
  return true;
}

bool Signals::consume_redraw() {
  if (!pending_continue_ && !pending_resize_) return false;
  pending_continue_ = 0;
  pending_resize_ = 0;
  return true;
}

void Signals::stop_process() {
  struct sigaction dfl {
  }, ours{};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &dfl, &ours);
  raise(SIGTSTP);  // stopped here until SIGCONT
  sigaction(SIGTSTP, &ours, nullptr);
}

void Signals::end_process(int signal) {
  die_by(signal);
}

}  // namespace pc

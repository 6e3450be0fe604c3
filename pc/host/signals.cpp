#include "pc/host/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pc/posix/host_clock.h"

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

// Once a signal ends the program, output that a reader has not taken gets this long in all to go.
constexpr int64_t kEndingOutputGraceNs = 250'000'000;

// Ends the process as `signal` would have ended it, with nothing but what is safe in a handler.
void die_now(int signal) {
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
  die_now(sig);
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
  // With no descriptor left for the pipe, a signal is heard by the wait it comes in alone.
  int wake_pipe[2];
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = wake_pipe[0];
    wake_write_ = wake_pipe[1];
  }

  // Every signal that is noted, the tick's among them (noted where anyone but its timer sends it).
  sigemptyset(&noted_);
  for (int sig : kEndingSignals) sigaddset(&noted_, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&noted_, sig);
  for (int sig : kTerminalSignals) sigaddset(&noted_, sig);

  // Noted at any time, acted on by the main flow between its own steps.
  struct sigaction on {};
  // No SA_RESTART: a sleep or a read the signal comes in returns, so that it is acted on.
  on.sa_handler = &Signals::on_noted;
  sigfillset(&on.sa_mask);
  for (int sig : kEndingSignals) sigaction(sig, &on, nullptr);
  // The tick's own signal too, until the tick source takes it over.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &on, nullptr);
  for (int sig : kTerminalSignals) sigaction(sig, &on, nullptr);

  struct sigaction fault {};
  fault.sa_sigaction = &Signals::on_fault;
  fault.sa_flags = SA_SIGINFO;
  sigfillset(&fault.sa_mask);
  for (int sig : kFaultSignals) sigaction(sig, &fault, nullptr);
  // A sleep lets the tick's signal in, held off as it may be outside (CLI … STI).
  sigprocmask(SIG_BLOCK, nullptr, &wait_mask_);
  sigdelset(&wait_mask_, tick_signal());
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

bool Signals::may_retry(int fd, int error) {
  if (error != EAGAIN) return ending_signal() == 0;
  for (;;) {
    take_notes();
    if (ending_signal() != 0) return writable_while_ending(fd);
    pollfd p{fd, POLLOUT, 0};
    sleep(&p, 1, INT64_MAX);
    if (p.revents != 0) return true;  // writable, or an error the write will say
  }
}

bool Signals::writable_while_ending(int fd) {
  if (ending_output_deadline_ == 0)
    ending_output_deadline_ = host_clock_ns() + kEndingOutputGraceNs;
  for (;;) {
    if (ending_count() > 1 || host_clock_ns() >= ending_output_deadline_) return false;
    pollfd p{fd, POLLOUT, 0};
    sleep(&p, 1, ending_output_deadline_, /*woken_by_notes=*/false);
    if (p.revents != 0) return true;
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

void Signals::die_by(int signal) {
  die_now(signal);
}

}  // namespace pc

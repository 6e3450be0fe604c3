// The host's signals: those that the main flow acts on between its own steps (every one that would
// end the process, SIGTSTP, SIGCONT, SIGWINCH), which their handlers note, waking the main flow's
// next wait through a pipe of its own wherever it sleeps; and the faults, after which only the
// terminal is put back before the process dies by them. The tick's signal is set aside for the
// tick source (tick_source.h): only its timer's expirations are ticks, and until it takes the
// signal over that signal too is an ending one.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstdint>

namespace pc {

class Signals {
 public:
  // Installs the handlers and creates the wake pipe. One per process.
  Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // The signal set aside for the tick source's timer: the first real-time signal. Only the
  // timer's own expirations are ticks; the same signal sent by anyone else is an ending one, which
  // the tick source's handler notes (note).
  static int tick_signal();
  // Notes `sig` for the main flow, as the handlers of the noted signals do: for a handler that
  // takes the signal itself (the tick source's).
  static void note(int sig) { on_noted(sig); }
  // The signals that are noted: a handler that notes one must run with them all held off, so
  // that no note is made inside another.
  const sigset_t& noted_set() const { return noted_; }

  // Sleeps until one of the descriptors (at most kMaxSleepFds) is ready or the host clock reaches
  // `deadline` (INT64_MAX: no deadline), with the tick signal and the noted ones let in.
  // `woken_by_notes`: a signal noted since take_notes ends the sleep at once, however long
  // before it came; without it only one that comes during the sleep does.
  static constexpr int kMaxSleepFds = 3;
  void sleep(pollfd* fds, int count, int64_t deadline, bool woken_by_notes = true);

  // Whether a signal was noted that the main flow has not acted on yet.
  bool noted() const {
    return pending_any_ || pending_end_ || pending_stop_ || pending_continue_ || pending_resize_;
  }
  // The signal noted that ends the program, or 0. It stays noted.
  int ending_signal() const { return pending_end_; }
  // How many ending signals have come so far, the first included.
  int ending_count() const { return endings_; }
  // The main flow is about to look at what was noted (ending, consume_stop, consume_redraw): a
  // sleep from here on is woken only by what is noted after this call. An ending signal's
  // wake-up stays for good, so that every sleep from then on in the main flow returns at once.
  void take_notes();
  // Whether a read or write of `fd` that a signal cut short (EINTR) or that would block (EAGAIN)
  // is tried again (Backend::may_retry): output that would block waits for its descriptor with
  // the signals heard, and they are never acted on here, since this may be inside what watches the
  // run, in the middle of its own write; what is noted is acted on at the next call or wait. Once
  // a signal ends the program, output a reader has not taken (a FIFO, a pipe, another terminal)
  // gets the end's grace, shared by all the output that waits, or until a second ending signal:
  // a reader still reading gets the end of it, and one that has stopped cannot hold the program.
  bool may_retry(int fd, int error);

  // SIGTSTP was noted (cleared by the call).
  bool consume_stop();
  // SIGCONT or SIGWINCH was noted (cleared by the call): the terminal's size and modes may have
  // changed.
  bool consume_redraw();

  // What a fault (SIGSEGV, SIGABRT …) runs before the process dies by it: only what is safe in a
  // signal handler.
  void on_fault_restore(void (*restore)()) { restore_on_fault_ = restore; }

  // Stops the process as SIGTSTP would, until SIGCONT.
  void stop_process();
  // Ends the process as `signal` would have ended it.
  void die_by(int signal);

 private:
  static void on_noted(int sig);
  static void on_fault(int sig, siginfo_t* info, void*);
  // Makes the wake pipe readable (a handler's, or the main flow's with the signals it notes held).
  static void wake();

  // The wake pipe: a byte written by every handler that notes a signal, read by take_notes.
  static inline int wake_read_ = -1;
  static inline int wake_write_ = -1;
  // What the handlers have noted for the main flow.
  static inline volatile sig_atomic_t pending_any_ = 0;  // a wake-up since take_notes
  static inline volatile sig_atomic_t pending_end_ = 0;  // the signal that ends the program
  static inline volatile sig_atomic_t endings_ = 0;      // ending signals that came
  static inline volatile sig_atomic_t pending_stop_ = 0;
  static inline volatile sig_atomic_t pending_continue_ = 0;
  static inline volatile sig_atomic_t pending_resize_ = 0;
  static inline void (*restore_on_fault_)() = nullptr;

  // Waits for `fd` to take more once a signal ends the run; false where the output is given up.
  bool writable_while_ending(int fd);

  sigset_t noted_{};
  sigset_t wait_mask_{};
  int64_t ending_output_deadline_ = 0;  // once a signal ends the run: when waiting output is lost
};

}  // namespace pc

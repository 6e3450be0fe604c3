// The host's signals: the tick timer's, whose handler raises IRQ 0; those that the main flow
// acts on between its own steps (every one that would end the process, SIGTSTP, SIGCONT,
// SIGWINCH), which their handlers only note; and the faults, after which only the terminal is put
// back before the process dies by them.
#pragma once

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdint>

namespace pc {

class Signals {
 public:
  // Installs the handlers and creates the tick timer, aimed at the calling thread. One per process.
  Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // Keep the tick signal out of the main flow between the two calls (CLI … STI); they nest.
  void hold_ticks();
  void release_ticks();
  // Arms the timer for the next tick due, and not before `not_before` (machine time); disarms it
  // while vector 1Ch leads to the BIOS, where nothing runs on a tick and the count is brought up to
  // date whenever it is looked at.
  void arm_next_tick(int64_t not_before = 0);
  void disarm();
  // Whether the tick signal's handler is running: the main flow may be half way through a step.
  bool in_tick() const { return in_tick_ != 0; }

  // Sleeps until one of the descriptors is ready or the machine time `deadline` passes (INT64_MAX:
  // no deadline), with the tick signal and the noted ones let in.
  void sleep(pollfd* fds, int count, int64_t deadline);

  // Whether any signal was noted since consume_notes last cleared the note.
  bool noted() const { return pending_any_ != 0; }
  // The signal noted that ends the program, or 0. It stays noted.
  int ending() const { return pending_end_; }
  // How many ending signals have come so far, the first included.
  int endings() const { return endings_; }
  // Whether anything besides an ending signal was noted; clears that, so that a signal from here
  // on is noted again.
  bool consume_notes();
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
  void end_process(int signal);

 private:
  static void on_tick(int);
  static void on_noted(int sig);
  static void on_fault(int sig, siginfo_t* info, void*);

  // What the handlers have noted for the main flow.
  static inline volatile sig_atomic_t pending_any_ = 0;  // one of the below is set
  static inline volatile sig_atomic_t pending_end_ = 0;  // the signal that ends the program
  static inline volatile sig_atomic_t endings_ = 0;      // ending signals that came
  static inline volatile sig_atomic_t pending_stop_ = 0;
  static inline volatile sig_atomic_t pending_continue_ = 0;
  static inline volatile sig_atomic_t pending_resize_ = 0;
  static inline void (*restore_on_fault_)() = nullptr;

  volatile sig_atomic_t in_tick_ = 0;
  int holds_ = 0;
  sigset_t tick_set_{};
  sigset_t wait_mask_{};
  timer_t timer_{};
  bool timer_ok_ = false;
};

}  // namespace pc

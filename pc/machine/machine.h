// The machine: its devices, the backend below them, and the rules that hold whatever the backend:
// its time, the ticks and their delivery, the poller's pass, a key's arrival with Ctrl-C's break,
// and the one way a run ends.
#pragma once

#include <signal.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/keyboard.h"
#include "pc/devices/screen.h"
#include "pc/devices/timer.h"
#include "pc/machine/backend.h"
#include "pc/machine/break_points.h"
#include "pc/machine/observer.h"
#include "pc/machine/run_end.h"
#include "pc/machine/time_control.h"
#include "pc/vectors.h"

namespace pc {

struct Machine {
  Backend* backend = nullptr;         // set at power-on
  TickSource* tick_source = nullptr;  // the backend's, or null: ticks raised in the main flow
  Screen screen;
  KeyboardBuffer keyboard;
  Timer timer;
  // What vector 1Ch held when the program started, for giving it back on a break.
  FarPtr tick_vector_at_start;
  // DOS checks for Ctrl-C once a program has made a DOS call; before that it is a key like any
  // other.
  bool break_enabled = false;
  // DOS's buffer of the console line that read from handle 0 took in and has not yet handed over.
  std::string console_line;
  size_t console_line_used = 0;
  // How the run ended, once the platform has stopped it (a return leaves it unset until the
  // shutdown).
  std::optional<RunEnd> end;
  // Set once the program has ended and the machine is going down: nothing may stop it again.
  bool shutting_down = false;
  // What watches the run (a trace, a transcript, a recording), or null.
  Observer* observer = nullptr;
  uint64_t ticks_observed = 0;  // ticks (from the program's start) told to the observer
  // Service calls so far (software interrupts and port accesses), counted from 1: a recorded run
  // names the call each input reached the program in.
  uint64_t calls = 0;
  std::vector<std::string> arguments;  // the program's command line, its name not among them
  uint64_t ticks_at_start = 0;  // ticks raised since power-on of the timer, when the program began
  int64_t start_ns = 0;         // machine time when the program began
  int64_t start_wall_ms = 0;    // the wall clock then, in milliseconds since midnight

  // How the machine's time follows the backend's clock: full speed, slowed, held or stepped. Once
  // it has left full speed, the wall clock as the machine reads it is the backend's at that moment
  // (in milliseconds since midnight) plus the machine's time since (from `wall_base_ns`).
  TimeControl time;
  int64_t wall_base_ms = 0;
  int64_t wall_base_ns = 0;
  // The break points set, and the one that last held the machine, until the page has said so.
  BreakPoints breaks;
  std::optional<BreakKind> broke;

  // The ticks: CLI … STI holds in force, whether ticks are being raised now (a handler entered
  // from IRQ 0 runs inside), the ticks raised into a program's handler on vector 1Ch, the moment
  // the next tick falls due, and the ticks raised when the program last looked.
  int tick_holds = 0;
  volatile sig_atomic_t raising_ticks = 0;
  std::atomic<uint64_t> handler_ticks{0};
  std::atomic<int64_t> next_tick_ns{0};
  uint64_t ticks_seen = UINT64_MAX;  // none yet: the first poll returns at once
};

// The machine. It has no backend until power_on, which the first service call of a program makes
// (pc/services/intr.cpp); safe to call from a tick handler.
Machine& machine();

// The machine's time, in nanoseconds, as one function of the backend's clock: every reading of it
// comes through machine_time_of, and every moment handed back to the backend (a deadline, a tick
// to arm, a kept count's load) through clock_moment. At full speed it is the backend's clock
// itself; a machine held, stepped or slowed changes its TimeControl alone. A moment the held
// machine never reaches is INT64_MAX.
inline int64_t machine_time_of(const Machine& m, int64_t clock_ns) {
  return m.time.time_of(clock_ns);
}
inline int64_t machine_ns(const Machine& m) {
  return machine_time_of(m, m.backend->clock_ns());
}
inline int64_t clock_moment(const Machine& m, int64_t machine_ns) {
  return m.time.moment_of(machine_ns);
}
// The local time of day as the machine's clocks read it (the real-time clock, the BIOS's start),
// in milliseconds since midnight: at full speed the backend's wall clock itself, read at each call,
// so that a wall clock stepped meanwhile shows; once the machine has been held or slowed, the wall
// clock at the last full-speed moment plus the machine's time since, so that DOS's clock, which
// counts the machine's ticks, keeps its relation to the real-time clock.
int64_t machine_wall_ms(const Machine& m);

// The machine's time in hand (the page's controls): held still, run at `speed` (1/1 full speed),
// stepped on to its next tick's moment, or let make one more service call while held. While held
// no tick is raised, its clocks stand, and the program stands at its next service call or wait
// (keys typed meanwhile stay with the backend, in order), as long as the backend's while_held
// sleeps. Each follows the machine's time from now on and rearms the tick source.
void hold_machine();
void run_machine(Speed speed);
void step_tick();
void step_call();

// Something a break point may be set on has happened (a call of `number` with `ah`, for a service):
// where one is set on it, the machine is held as the backend holds it (Backend::break_point) once
// the call has ended, and `broke` says why.
void break_at(BreakKind kind);
inline void service_ended(Machine& m, uint8_t number, uint8_t ah) {
  if (m.breaks.on(BreakKind::service) && number == m.breaks.service_number &&
      ah == m.breaks.service_ah)
    break_at(BreakKind::service);
}

// Chooses the backend and what watches the run, and powers the machine on over them: called by the
// services at a program's first call, and defined by each build (pc/boot/), which knows what
// machines it has. Ends the program where none can start.
void start_machine();

// Powers the machine on over `backend` (kept to the end of the process), watched by `observer`
// (null where nothing watches), for the program named `program` and started with `arguments`: every
// vector on the BIOS's handler, the timer as the backend has it (a script's, a kept one) or else
// the tick count set from the time of day at power-on, and the machine's shutdown hooked to the
// program's exit. Once.
void power_on(Backend* backend, std::unique_ptr<Observer> observer, std::string_view program,
              std::vector<std::string> arguments);

// Ticks raised since the program began.
inline uint64_t ticks_since_start(const Machine& m) {
  return m.timer.delivered.load() - m.ticks_at_start;
}

// Tells the observer of the ticks raised into a program's handler since it was last told: before
// the events that show the time (see Observer::ticks_raised). Only where an observer is set.
void report_ticks(Machine& m);

// Tells what watches the run of `event`, where anything does.
template <typename E>
void tell(Machine& m, const E& event) {
  if (m.observer) m.observer->observe(event);
}
// The same for an event that shows the time (a call, a port, a key, a host exchange, the end): the
// ticks raised into the program's handler since the last report go first.
template <typename E>
void tell_timed(Machine& m, const E& event) {
  if (!m.observer) return;
  report_ticks(m);
  m.observer->observe(event);
}

// Keep tick interrupts out of the main flow between the two calls (CLI … STI); they nest.
void hold_ticks();
void release_ticks();
// Raises every tick that is due now, in the main flow, with further ticks held off.
void sync_ticks();
// Whether ticks are being raised now: the caller runs inside a handler IRQ 0 entered, and the
// main flow may be half way through a step.
inline bool in_raised_tick() {
  return machine().raising_ticks != 0;
}
// The count of channel 0 or vector 1Ch changed: tick delivery follows the new state (a tick
// source armed for the next tick, or disarmed while vector 1Ch leads to the BIOS, where nothing
// runs on a tick and the count is brought up to date whenever it is looked at).
void ticks_changed();
// IRQ 0 from a tick source's interrupt, in its handler: raises every tick due, and returns when
// the next falls due on the backend's clock, or INT64_MAX where none is wanted (as ticks_changed).
int64_t tick_interrupt();

// Every service call begins here: the backend's safe point, then, where ticks are raised in the
// main flow, every tick due.
void safe_point();

// The program waits for `what`: a key (read keystroke), a key or a tick (a program that polls), a
// line (DOS's line input from keys). Returns once a key may have come, or with key_or_tick once a
// tick has been raised since the last wait ended, at once where one has: a program that polls gets
// a pass after every tick before anyone sleeps. Ticks that fall due meanwhile are raised.
void wait_for(Waiting what);

// The next keystroke the keyboard has, left where it is. Once DOS checks for breaks, Ctrl-C (code
// 3) is the break as it arrives, whether peeked at or taken and whether or not the program ever
// reads it, as a terminal's line discipline makes it: it is taken, and the run ends as SIGINT
// ends it.
std::optional<Key> peek_key();

// When the BIOS buffer is empty, takes in the next keystroke the backend has (one at most, so that
// the rest stay queued at the terminal).
void fill_keyboard();

// The one way the platform stops a program, for any reason but its return, which ends the run
// through exit. A program that is gone (a signal, no keyboard, a lost terminal) gets vector 1Ch
// back as it was at start and exits with end.status: its exit work runs (the console library
// flushes), and the machine shuts down, the process ending by end.signal once the backend has
// given the terminal back. A program the virtual machine stops in its run exits nowhere: the
// machine shuts down under it. Not to be called once the machine is shutting down. Does not
// return.
[[noreturn]] void stop_program(const RunEnd& end);

// Work the program's exit does before the machine shuts down (the console library flushes its
// buffer).
void at_program_exit(void (*fn)());

}  // namespace pc

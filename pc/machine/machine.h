// The machine: its devices, the backend below them, and the one way a run ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/keyboard.h"
#include "pc/devices/screen.h"
#include "pc/devices/timer.h"
#include "pc/machine/backend.h"
#include "pc/machine/observer.h"
#include "pc/machine/run_end.h"
#include "pc/vectors.h"

namespace pc {

struct Machine {
  Backend* backend = nullptr;  // set at power-on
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
  // How the run ended, once the platform has ended it (a return leaves it unset until power-off).
  std::optional<RunEnd> end;
  // Set once the program has ended and the machine is going down: nothing may end it again.
  bool powering_off = false;
  // What watches the run (a trace, a transcript, a recording), or null.
  Observer* observer = nullptr;
  uint64_t ticks_observed = 0;  // ticks (from the program's start) told to the observer
  // Service calls so far (software interrupts and port accesses), counted from 1: a recorded run
  // names the call each input reached the program in.
  uint64_t calls = 0;
  std::vector<std::string> arguments;  // the program's command line, its name not among them
  uint64_t ticks_at_start = 0;  // ticks raised since power-on of the timer, when the program began
  int64_t start_ns = 0;         // machine time when the program began
};

// The machine. It has no backend until power_on, which the first service call of a program makes
// (pc/services/intr.cpp); safe to call from a tick handler.
Machine& machine();

// Chooses the backend and what watches the run, and powers the machine on over them: called by the
// services at a program's first call, and defined by each build (pc/boot/), which knows what
// machines it has. Ends the program where none can start.
void start_machine();

// Powers the machine on over `backend` (kept to the end of the process), watched by `observer`
// (null where nothing watches), for the program named `program` and started with `arguments`: every
// vector on the BIOS's handler, the tick count set from the time of day at power-on, the backend's
// own start, and the machine's power-off hooked to the program's exit. Once.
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

// Raises every tick that is due now, in the main flow, with further ticks held off.
void sync_ticks();

// The one way the platform ends a run, for any reason but a return, which ends it through exit.
// A program that is gone (a signal, no keyboard, a lost terminal) gets vector 1Ch back as it was
// at start, its exit work runs (the console library flushes), and the process exits with
// end.status, or ends by end.signal once the backend has given the terminal back. A program the
// virtual machine stops in its run exits nowhere: the machine powers off under it. Not to be
// called once the machine is powering off. Does not return.
[[noreturn]] void end_run(const RunEnd& end);

// Work to do at exit before the machine powers off (the console library flushes its buffer).
void at_power_off(void (*fn)());

// A key reaches the keyboard, typed at the terminal or due in a script. Once DOS checks for
// breaks, Ctrl-C (code 3) is the break then, as a terminal's line discipline makes it, whether or
// not the program ever reads it: the run ends as SIGINT ends it. `taken` runs first where the
// backend must take the key from its input, so that it is not left over.
void key_arrives(uint8_t code, const std::function<void()>& taken = {});

// When the BIOS buffer is empty, takes in the next keystroke the backend has (one at most, so that
// the rest stay queued at the terminal).
void fill_keyboard();

}  // namespace pc

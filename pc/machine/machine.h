// The machine: its devices, the backend below them, and the way out.
#pragma once

#include <string>

#include "pc/devices/keyboard.h"
#include "pc/devices/screen.h"
#include "pc/devices/timer.h"
#include "pc/machine/backend.h"
#include "pc/vectors.h"

namespace pc {

struct Watch;

struct Machine {
  Backend* backend = nullptr;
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
  // Set once the program has ended and the machine is going down: nothing may end it again.
  bool powering_off = false;
  // What watches the run (a trace, a transcript, a recording), or null.
  Watch* watch = nullptr;
  // Service calls so far (software interrupts and port accesses), counted from 1: a recorded run
  // names the call each input reached the program in.
  uint64_t calls = 0;
  uint64_t ticks_at_start = 0;  // ticks raised since power-on of the timer, when the program began
  int64_t start_ns = 0;         // machine time when the program began
};

// The machine, powered on at the first call: the backend the environment chooses (REALMODE_VM
// names a script for the virtual machine; otherwise the host terminal), the tick count set from the
// real-time clock, every vector on the BIOS's handler.
Machine& machine();

// Raises every tick that is due now, in the main flow, with further ticks held off.
void sync_ticks();

// Ends the program from the platform (a break, or a signal that ends it): vector 1Ch goes back to
// what it held at start, standard output is flushed, the backend powers off. Does not return.
[[noreturn]] void terminate_program(int signal);

// Work to do at exit before the machine powers off (the console library flushes its buffer).
void at_power_off(void (*fn)());

// When the BIOS buffer is empty, takes in the next keystroke the backend has (one at most, so that
// the rest stay queued at the terminal).
void fill_keyboard();

}  // namespace pc

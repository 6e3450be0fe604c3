// What a machine stands on: the host's terminal and clocks, or a scripted virtual machine. The
// services and devices above it are the same for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/screen.h"
#include "pc/machine/run_end.h"

namespace pc {

struct Machine;
struct Timer;

// The plain way on with a read or write that a signal cut short (EINTR: tried again at once) or
// that would block (EAGAIN: tried again once `fd` takes more), for a backend that hears no signals
// of its own. Always true.
bool wait_plainly(int fd, int error);

// What a wait for input may end on besides a keystroke.
enum class Wake {
  key,          // only a keystroke (read keystroke)
  key_or_tick,  // a keystroke or the next tick (a program that polls)
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Power-on, after the BIOS's defaults are set: a backend may set up the machine's timer.
  virtual void power_on(Machine&) {}

  // The machine's monotonic clock, in nanoseconds. The only source of time for the machine.
  virtual int64_t now_ns() = 0;
  // Keep tick interrupts out of the main flow between the two calls (CLI … STI); they nest.
  virtual void hold_ticks() = 0;
  virtual void release_ticks() = 0;
  // The count of channel 0 or vector 1Ch changed: tick delivery follows the new state.
  virtual void ticks_changed() = 0;
  // Channel 0 was loaded with a new count: the machine keeps it, as the PC does, for what comes
  // next.
  virtual void timer_loaded(const Timer&) { ticks_changed(); }
  // DOS has started to check for Ctrl-C: from now on it is a break rather than a keystroke.
  virtual void break_checking() = 0;
  // The program is between two of its steps (it is about to raise an interrupt or use a port): the
  // backend acts here on what came from outside meanwhile, such as a signal that ends the program
  // or a terminal that went away, also in a program that never waits.
  virtual void safe_point() {}

  // The real-time clock's time: hours, minutes and seconds, each two packed BCD digits.
  virtual void rtc_time(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) = 0;
  // The wall-clock time at power-on, the same at every call: the BIOS's start-up sets its tick
  // count from it, and what watches the run names it. Milliseconds -1 where not known.
  virtual void start_clock(int& hours, int& minutes, int& seconds, int& millis) = 0;
  // The machine's name, as what watches a run names it: "host", "virtual", "browser".
  virtual std::string_view name() const = 0;

  // A keystroke the keyboard has for the BIOS buffer, as a character code; never waits.
  virtual std::optional<uint8_t> fetch_key() = 0;
  // The bytes the terminal sent for the keystroke fetch_key gave last; none where keys do not
  // come from a terminal.
  virtual std::string_view key_bytes() const { return {}; }
  // Keystrokes the keyboard has made out but not handed to the BIOS buffer yet, oldest first.
  virtual std::vector<uint8_t> keys_decoded() const { return {}; }
  // Whether input waits at the terminal that the keyboard has not made into keystrokes yet.
  virtual bool input_pending() { return false; }
  // Whether any keyboard is attached at all.
  virtual bool keyboard_present() = 0;
  // Why there is none, for the line that ends a run waiting for a key without one.
  virtual std::string no_keyboard_cause() const { return "there is no terminal to read keys from"; }
  // Whether input waits, without taking it: a byte typed at the console (console true), or data
  // left in redirected standard input.
  virtual bool input_waiting(bool console) = 0;
  // Sleeps until a keystroke may have come or, with Wake::key_or_tick, until a tick has been raised
  // since the last wait ended. Ticks that fall due meanwhile are raised.
  virtual void idle(Wake wake) = 0;

  // The screen may have changed. A backend with a display shows it at the latest when the program
  // next waits (for a key, a tick or a line) or calls present().
  virtual void screen_changed(const Screen& s) = 0;
  // Shows now what changed on the screen, and whatever teletype_shown has gathered.
  virtual void present() {}
  // The teletype wrote `byte` while the screen is not yet the program's own (Screen::owned false):
  // the byte continues the terminal's output where it stands.
  virtual void teletype_shown(const Screen& s, uint8_t byte) = 0;

  // Standard output and input: the console, or redirected to a file or pipe.
  virtual bool stdout_is_console() = 0;
  virtual bool stdin_is_console() = 0;
  // Standard output is a character device (the console, another terminal, /dev/null): what goes
  // there is not held back.
  virtual bool stdout_is_device() { return stdout_is_console(); }
  // Writes to redirected standard output; false when the bytes could not be written.
  virtual bool write_stdout(const uint8_t* data, size_t size) = 0;
  // Reads from redirected standard input: the number of bytes read, 0 at its end.
  virtual size_t read_stdin(uint8_t* data, size_t size) = 0;
  // A read or write of `fd` (redirected standard output, a file the run writes) was cut short by
  // a signal (`error` EINTR) or would block (EAGAIN): returns once it may be tried again, or
  // false where it is given up, the rest of the bytes lost. The host gives them up once a signal
  // ends the program, so that no reader that has stopped reading holds the end.
  virtual bool may_retry(int fd, int error) { return wait_plainly(fd, error); }
  // Reads one line typed at the console, echoed as typed, ending in CR LF: its length, 0 at end.
  virtual size_t read_console_line(uint8_t* data, size_t size) = 0;
  // The console's line is edited from keystrokes the keyboard hands over one by one, each seen as
  // the keyboard gives it (the page), rather than by the terminal, which hands the line over whole.
  virtual bool console_line_from_keys() const { return false; }

  // The program has ended (it was not stopped in its run), before what watches the run takes its
  // last look.
  virtual void ending() {}
  // The run has ended, as `end` says, and what watches it has taken its last look: the backend
  // gives back what it took (the terminal). The process goes on to end_process.
  virtual void power_off(const RunEnd& end) = 0;
  // The last step: where end.signal is set, the process ends by that signal from here.
  virtual void end_process(const RunEnd&) {}
};

}  // namespace pc

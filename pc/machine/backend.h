// What a machine stands on: the host's terminal and clocks, a scripted virtual machine, or a web
// page. A backend is the machine's port to the outside world and nothing more: the rules of the
// PC (ticks, the BIOS's and DOS's clocks, Ctrl-C, DOS's line input, the timer kept between
// programs, the end of a run) are the machine's and the services', written once above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/rtc.h"
#include "pc/devices/timer.h"
#include "pc/machine/observer.h"
#include "pc/machine/run_end.h"
#include "pc/posix/write_all.h"

namespace pc {

// A keystroke as the keyboard has it: its character code, and the bytes the terminal sent for it
// (none where keys do not come from a terminal), valid until the next key is taken.
struct Key {
  uint8_t code = 0;
  std::string_view bytes;
};

// Ticks that come by a real interrupt (the host's timer signal): armed by the machine for its next
// tick, held off between CLI and STI. A backend without one has its ticks raised in the main flow,
// at its safe points and waits, by the machine.
class TickSource {
 public:
  virtual ~TickSource() = default;
  // Keeps the interrupt out of the main flow until release (the machine pairs them).
  virtual void hold() = 0;
  virtual void release() = 0;
  // The next tick is due at `clock_ns` on the backend's clock: the interrupt comes then, or at once
  // where that has passed. Its handler calls tick_interrupt (machine.h).
  virtual void arm(int64_t clock_ns) = 0;
  // No interrupt until armed again.
  virtual void disarm() = 0;
};

class Backend {
 public:
  // What a backend is, the same for the whole run.
  struct Facts {
    std::string_view name;  // as what watches a run names it: "host", "virtual", "browser"
    // Where standard output and input lead: the console, or redirected to a file or pipe; and
    // whether standard output is a character device (the console, another terminal, /dev/null),
    // whose output is not held back.
    bool stdout_console = true;
    bool stdin_console = true;
    bool stdout_device = true;
    // DOS edits the console's line from keystrokes the keyboard hands over one by one (the virtual
    // machine, the page), rather than the backend's terminal, which hands it over whole.
    bool console_line_from_keys = false;
    // The wall clock's milliseconds are known (a script may give whole seconds only).
    bool start_millis_known = true;
    // The screen is the program's own from power-on, shown whole (the page; the virtual machine's
    // transcript) rather than continued below a shell's prompt.
    bool screen_whole = false;
    // The timer at power-on as a script sets it: channel 0's count, and the BIOS tick count where
    // it is given rather than set from the time of day.
    uint32_t start_count = kStandardCount;
    std::optional<uint32_t> start_bios_ticks;
    // Keys typed reach the BIOS buffer by the keyboard's interrupt as they come (the page), rather
    // than one at a time as the program looks, which leaves the rest queued at the terminal for
    // the next program (the host, a script).
    bool keys_by_interrupt = false;
  };

  virtual ~Backend() = default;
  const Facts& facts() const { return facts_; }

  // The clocks. The monotonic one, in nanoseconds, is the one source of the machine's time
  // (machine_ns, machine.h). The wall clock is read at each call: the local time of day, in
  // milliseconds since midnight.
  virtual int64_t clock_ns() = 0;
  virtual int64_t wall_ms() = 0;
  // The real-time clock's bytes as a script or a recording fixes them, as they stand (possibly
  // no valid BCD); none where the clock is read from wall_ms.
  virtual std::optional<RtcBytes> rtc_fixed() { return std::nullopt; }
  // The ticks' real interrupt, where the backend has one; null: ticks are raised in the main flow.
  virtual TickSource* tick_source() { return nullptr; }
  // The store of the timer kept between programs, as the PC keeps its count between them: the
  // record a program left (its moment on clock_ns), or none for a fresh machine; and the record of
  // a count just loaded, kept for the next program. A record that cannot be kept is said at the
  // end (give_back).
  virtual std::optional<KeptTimer> load_timer() { return std::nullopt; }
  virtual void keep_timer(const KeptTimer&) {}

  // DOS has started to check for Ctrl-C: breaks are checked from now (a terminal's ISIG).
  virtual void check_breaks_from_now() {}
  // The program is between two of its steps (it is about to raise an interrupt or use a port):
  // the backend acts here on what came from outside meanwhile (a signal that ends the program, a
  // terminal that went away, the page's Stop, a recording's input at this call), also in a program
  // that never waits. Not while the machine goes down.
  virtual void safe_point() {}
  // Sleeps until `clock_deadline` on the backend's clock (INT64_MAX: none) or until a keystroke may
  // have come; `what` says what the program waits for. Called with the ticks held: the machine
  // raises those due when it returns.
  virtual void wait(Waiting what, int64_t clock_deadline) = 0;

  // The machine is held (hold_machine, machine.h) and the program stands at a service call or a
  // wait: sleeps until the time's control may have changed (a key typed, a control used, a short
  // while), showing the machine as it stands. The machine calls it again while it stays held. A
  // backend whose machine nothing holds needs none.
  virtual void while_held() {}
  // A break point has been reached: the machine is held as the page's Pause holds it (the default,
  // hold_machine), or a replay's pacer holds the time it paces the machine to.
  virtual void break_point();

  // Keys as they come: the next keystroke, left where it is or taken; never waits.
  virtual std::optional<Key> peek_key() = 0;
  virtual std::optional<Key> take_key() = 0;
  // Whether the console's input has ended here (a script's eof), taking the end.
  virtual bool console_input_ends() { return false; }
  // Whether input waits at the console that is no keystroke yet (bytes at the terminal, a sequence
  // begun), as DOS looks: the backend may take the keyboard for the look.
  virtual bool console_input_waiting() { return false; }
  // Whether input is left at the terminal that no program has read (keystrokes not taken, bytes
  // not made into keys), without taking anything: for the end of the run.
  virtual bool input_left_unread() { return false; }
  // Keystrokes the keyboard has made out but not handed over yet, oldest first; and how many, where
  // the backend knows it at no cost (the page's queue), for a look while the program runs.
  virtual std::vector<uint8_t> keys_decoded() { return {}; }
  virtual size_t keys_queued() { return 0; }
  // Why there is no keyboard at all, or nothing where there is one.
  virtual std::optional<std::string> keyboard_missing() { return std::nullopt; }
  // Whether data is left in redirected standard input.
  virtual bool redirected_input_waiting() { return false; }

  // The screen may have changed. A backend with a display shows it at the latest when the program
  // next waits or calls present().
  virtual void screen_changed() {}
  // The teletype wrote `byte` while the screen is not yet the program's own (Screen::owned false):
  // the byte continues the terminal's output where it stands.
  virtual void teletype_shown(uint8_t) {}
  // Shows now what changed on the screen, and whatever teletype_shown has gathered.
  virtual void present() {}

  // Writes to redirected standard output; false when the bytes could not be written.
  virtual bool write_stdout(const uint8_t*, size_t) { return true; }
  // Reads from redirected standard input: the number of bytes read, 0 at its end.
  virtual size_t read_stdin(uint8_t*, size_t) { return 0; }
  // A read or write of `fd` (redirected standard output, a file the run writes) was cut short by
  // a signal (`error` EINTR) or would block (EAGAIN): returns once it may be tried again, or
  // false where it is given up, the rest of the bytes lost. The host gives them up once a signal
  // ends the program, so that no reader that has stopped reading holds the end.
  virtual bool may_retry(int fd, int error) { return wait_plainly(fd, error); }
  // Where the console's line is the terminal's own (not Facts::console_line_from_keys): reads one
  // line typed there, echoed as typed, ending in CR LF; its length, 0 at the end of input.
  virtual size_t read_console_line(uint8_t*, size_t) { return 0; }

  // The ends of a run, in the three phases of the machine's shutdown (the backend raises its own
  // ends through stop_program: the virtual machine out of keys, at its limit or at a recording's
  // end; the host on a signal or a lost terminal; the page on Stop):
  // 1. the program has ended as `end` says (it was not stopped in its run), before what watches
  //    the run takes its last look: an answer the terminal owes is read, a recording's end tick
  //    reached;
  virtual void before_last_look(const RunEnd&) {}
  // 2. what watches the run has taken its last look: the backend gives back what it took (the
  //    terminal), then says what it could not keep (the timer's count);
  virtual void give_back(const RunEnd&) {}
  // 3. the run ends by `signal`: the process dies by it from here.
  virtual void die_by(int) {}

 protected:
  Facts facts_;
};

}  // namespace pc

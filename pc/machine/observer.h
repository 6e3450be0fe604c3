// What a run tells whoever watches it (a trace, a transcript, a recording, a live view), as plain
// data. The services, the machine and the backends report here and know nothing of who listens;
// with nothing listening each report costs one branch (Machine::observer is null). Every report
// comes from the program's main flow, never from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pc/machine/run_end.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace pc {

// What a program did with a standard handle.
enum class Io { console_write, file_write, console_read, file_read };

// What a program is about to sleep for.
enum class Waiting {
  key,          // a keystroke
  key_or_tick,  // a keystroke or the next tick
  line,         // a line typed at the console
  input,        // redirected standard input
  output,       // standard output or the terminal to take output again
};

// How the machine stood at power-on.
struct PowerOn {
  std::string_view program;                // the program's name, as it was started
  std::span<const std::string> arguments;  // and its arguments
  std::string_view machine;                // the backend's name: "host", "virtual", "browser"
  // The wall-clock time at power-on; millis -1 where not known.
  int hours = 0, minutes = 0, seconds = 0, millis = -1;
  uint32_t count = 0;       // channel 0's count
  uint32_t bios_ticks = 0;  // the BIOS tick count since midnight
  bool stdout_console = true;
  bool stdin_console = true;
  bool console_line_from_keys = false;  // the backend's console_line_from_keys()
};

// An exchange of the host with its terminal, which is no part of the PC: a question it asked, or an
// answer or report the terminal sent (`owed`: the answer waited for), `after_ns` after the last
// question (-1: none asked).
struct HostExchange {
  std::string_view bytes;
  bool question = false;
  bool report = false;
  bool owed = false;
  int64_t after_ns = -1;
};

// The events, each plain data. Registers and bytes are borrowed for the call that reports them.
struct CallBegins {  // software interrupt `number`, about to be raised with `in`
  uint8_t number;
  const Regs* in;
};
struct CallEnds {  // and back from it with `out`
  uint8_t number;
  const Regs* in;
  const Regs* out;
};
struct PortWritten {  // OUT `value` to `port`; `count_loaded`: it completed a count of channel 0
  uint16_t port;
  uint8_t value;
  bool count_loaded;
};
// Ticks `first` to `last` (counted from the program's start) were raised into the handler at
// `handler` since the last report: told before a call begins or ends, a port, a key, a host
// exchange and the end, where a program's own handler holds vector 1Ch.
struct TicksRaised {
  uint64_t first, last;
  FarPtr handler;
};
// The program is about to sleep: what a file holds goes out, so that a run killed meanwhile
// leaves it.
struct WaitBegins {
  Waiting what;
};
// A keystroke reached the BIOS buffer, from these bytes of the terminal (none where keys come from
// a script).
struct KeyTaken {
  std::string_view bytes;
  uint8_t code;
};
// A program looking whether input waits found it waiting at the terminal, left unread; with the
// keystrokes the keyboard has made out and not handed over (the page's queue of them).
struct InputLeftUnread {
  std::span<const uint8_t> keys_decoded;
};
struct HandleUsed {
  Io io;
  const uint8_t* data;
  size_t size;
};
// The run has ended, as `end` says: the last look at the machine, with what the keyboard holds
// that no program has read: keystrokes made out and not handed over, and whether input is left at
// the terminal (those keys, or bytes not made into keys yet).
struct Ended {
  RunEnd end;
  std::span<const uint8_t> keys_decoded;
  bool input_left = false;
};
// The terminal is the shell's again: a file that lost text says so now.
struct LossesToReport {};

using Event =
    std::variant<PowerOn, CallBegins, CallEnds, PortWritten, TicksRaised, WaitBegins, KeyTaken,
                 InputLeftUnread, HandleUsed, HostExchange, Ended, LossesToReport>;

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void observe(const Event& event) = 0;
};

// For std::visit over an Event: one lambda per event an observer takes, and `[](const auto&) {}`
// for the rest.
template <typename... Take>
struct Visits : Take... {
  using Take::operator()...;
};
template <typename... Take>
Visits(Take...) -> Visits<Take...>;

}  // namespace pc

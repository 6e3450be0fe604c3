// The script of a virtual machine run: what the machine is given, and when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/timer.h"
#include "pc/machine/run_end.h"

namespace pc {

// What the keyboard has for the program, or what waits at the terminal.
enum class KeyKind {
  key,      // a keystroke with its character code
  waiting,  // input that waits at the terminal and is never read (what a program left unread)
  eof,      // the end of input at the console (Ctrl-D), where a line is being read
};

struct ScriptKey {
  uint64_t tick = 0;  // typed when this many ticks have passed since start (0: before start)
  uint8_t code = 0;   // the character code the keystroke gives
  uint64_t call = 0;  // in a recorded run: the service call it reached the program in
  KeyKind kind = KeyKind::key;
};

// In a recorded run: from service call `call` on, `tick` ticks have passed since start.
struct ScriptTicks {
  uint64_t tick = 0;
  uint64_t call = 0;
};

// In a recorded run: from service call `call` on, the real-time clock reads these bytes.
struct ScriptRtc {
  uint8_t bytes[3] = {0, 0, 0};
  uint64_t call = 0;
};

struct Script {
  int hours = 0, minutes = 0, seconds = 0;  // the wall-clock time at start
  int millis = -1;                          // and its milliseconds, where given
  bool rtc_fixed = false;                   // the real-time clock gives these bytes, always
  uint8_t rtc_bytes[3] = {0, 0, 0};
  uint32_t count = kStandardCount;  // the timer's count at start
  bool tick_count_set = false;
  uint32_t tick_count = 0;  // the BIOS tick count since midnight at start, where given
  bool stdout_console = true;
  bool stdin_console = true;
  std::string stdin_text;       // what redirected standard input holds
  std::vector<ScriptKey> keys;  // in the order typed
  uint64_t limit = 1'000'000;   // ticks after which the run is stopped

  // A recorded run gives every input the service call it came in; the virtual machine then
  // follows the calls rather than its own clock.
  bool recorded = false;
  std::vector<ScriptTicks> ticks;
  std::vector<ScriptRtc> rtc;
  bool has_end = false;  // the recorded run's end: after call end_call, at tick end_tick
  uint64_t end_call = 0;
  uint64_t end_tick = 0;
  EndReason end_reason = EndReason::returned;  // how it ended there
  int end_signal = 0;  // the signal that ended it, for EndReason::signal
  uint64_t last_call = 0;  // the last call the recording speaks of

  // The program the script is for, and its arguments, where the script names them (a recording
  // does); empty where it does not.
  std::string program;
  std::vector<std::string> arguments;
};

// Reads a script's text. On a fault, returns false with `error` naming the line and what is wrong:
// "line 3: not a key: \"frob\"".
//   clock 09:05:07            the wall-clock time at start (09:05:07.250 with milliseconds)
//   rtc 0x09 0x5a 0xff        the real-time clock's three bytes, fixed (for clocks gone wrong)
//   count 32768               the timer's count at start (0 means 65536)
//   tickcount 1023456         the BIOS tick count since midnight at start (else from the clock)
//   stdout console | file     where standard output goes
//   stdin console | empty | text "abc\n"
//   stdin more "def"          redirected input holds this after what the lines before gave
//   key 20 esc a enter code 0x41 f1 alt-x ctrl-c é      keystrokes at tick 20, in order
//   type 30 "hello\r"         one keystroke per character at tick 30, with its code page 437 code
//                             (é 130; 0 where the code page has none, as for €); a byte that an
//                             escape gives (\r, \x82) as it is, so "\xc3\xa9" is two keystrokes
//   limit 5000                stop the run after this many ticks
//   program tickrace "32768"  the program the script is for, and its arguments (words or strings)
// A recorded run (REALMODE_RECORD) adds "at CALL" to its inputs, the number of the service call
// each reached the program in, and lines of its own:
//   key 25 esc at 317         the keystroke reached the BIOS buffer in call 317, at tick 25
//   key 25 waiting at 320     input waited at the terminal, seen by call 320 and never read
//   key 40 eof at 410         the console's input ended (Ctrl-D) in call 410
//   ticks 26 at 318           from call 318 on, 26 ticks have passed
//   rtc 0x07 0x30 0x12 at 5   from call 5 on, the real-time clock reads these bytes
//   end ticks 41 at 412       the run ended after call 412 (in it, with "signal 15",
//                             "no-keyboard" or "lost-terminal"), at tick 41; only by a signal
//                             that the host ends a run by (host_ends_by in pc/machine/run_end.h)
// The calls never go back, nor the ticks from line to line (those of ticks, key, type and end
// lines), and the one end comes last.
bool parse_script(std::string_view text, Script& script, std::string& error);

// The bounds of a script: a longer line, or more text, is a fault of the line it comes in, so that
// an input without end (/dev/zero, a pipe that never ends a line) ends in an error at once.
constexpr size_t kScriptMaxLineBytes = 4096;
constexpr size_t kScriptMaxBytes = size_t{8} << 20;

// Reads the script at `path`: a file, or anything else that can be read to its end (a pipe, a
// device). A FIFO with no writer blocks in the open until one comes, as cat does. On a fault,
// returns false with `error` one line: the path and why it cannot be read ("Is a directory", an
// I/O error), or the path and the fault of the line as parse_script gives it. An error quotes at
// most about 40 characters of the text, with every control byte escaped.
bool read_script(const char* path, Script& script, std::string& error);

// The character code of a key named in a script (esc, enter, f1, ctrl-c, a character, code 65),
// or -1 for a name that is not a key.
int key_code(std::string_view name);

}  // namespace pc

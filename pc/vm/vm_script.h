// The script of a virtual machine run: what the machine is given, and when.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct ScriptKey {
  uint64_t tick = 0;  // typed when this many ticks have passed since start (0: before start)
  uint8_t code = 0;   // the character code the keystroke gives
};

struct Script {
  int hours = 0, minutes = 0, seconds = 0;  // the wall-clock time at start
  bool rtc_fixed = false;                   // the real-time clock gives these bytes, always
  uint8_t rtc_bytes[3] = {0, 0, 0};
  uint32_t count = 65536;  // the timer's count at start
  bool stdout_console = true;
  bool stdin_console = true;
  std::string stdin_text;       // what redirected standard input holds
  std::vector<ScriptKey> keys;  // in the order typed
  uint64_t limit = 1'000'000;   // ticks after which the run is stopped
};

// Reads a script. On a fault, returns false with `error` naming the line and what is wrong.
//   clock 09:05:07            the wall-clock time at start
//   rtc 0x09 0x5a 0xff        the real-time clock's three bytes, fixed (for clocks gone wrong)
//   count 32768               the timer's count at start (0 means 65536)
//   stdout console | file     where standard output goes
//   stdin console | empty | text "abc\n"
//   key 20 esc a enter code 0x41 f1 alt-x ctrl-c é      keystrokes at tick 20, in order
//   type 30 "hello\r"         one keystroke per character at tick 30
//   limit 5000                stop the run after this many ticks
bool parse_script(std::string_view text, Script& script, std::string& error);

// The character code of a key named in a script (esc, enter, f1, ctrl-c, a character, code 65),
// or -1 for a name that is not a key.
int key_code(std::string_view name);

}  // namespace pc

/*
 * Turns each input of a run into a line of text, which put appends with its newline to the output
 * file. Tick and call numbers come from the caller; the state kept here serves to leave out
 * repeats and to gather standard input. The heading from start has to precede the inputs, and end
 * flushes the file.
 */
#include "pc/machine/record.h"

#include <cstdio>

#include "pc/machine/c_quote.h"
#include "pc/machine/key_names.h"

namespace pc {
namespace {

std::string at(uint64_t call) {
  return " at " + std::to_string(call);
}

}  // namespace

Recorder::Recorder(std::unique_ptr<OutputFile> out) : out_(std::move(out)) {}

void Recorder::start(std::string_view program, std::string_view clock, uint32_t count,
                     uint32_t tick_count, bool stdout_console, bool stdin_console) {
  put("# realmode: a run of " + std::string(program) +
      " on the host machine, recorded for the virtual machine");
  put("# replay: REALMODE_VM=<this file> " + std::string(program) + " (with its arguments)");
  put("# Each input comes \"at\" the number of the service call it reached the program in.");
  put("clock " + std::string(clock));
  put("count " + std::to_string(count));
  put("tickcount " + std::to_string(tick_count));
  put(std::string("stdout ") + (stdout_console ? "console" : "file"));
  put(std::string("stdin ") + (stdin_console ? "console" : "empty"));
}

// Counting starts from 0, so nothing is written before the first tick: counts 0, 0, 3, 3 after
// calls 1 to 4 give the single line "ticks 3 at 3".
void Recorder::ticks(uint64_t tick, uint64_t call) {
  if (tick == last_tick_) return;
  last_tick_ = tick;
  put("ticks " + std::to_string(tick) + at(call));
}

// The flag lets a first reading through even where it equals the 0xFF bytes last_rtc_ starts with.
void Recorder::rtc(const uint8_t bytes[3], uint64_t call) {
  if (rtc_recorded_ && bytes[0] == last_rtc_[0] && bytes[1] == last_rtc_[1] &&
      bytes[2] == last_rtc_[2])
    return;
  rtc_recorded_ = true;
  char line[64];
  std::snprintf(line, sizeof line, "rtc 0x%02x 0x%02x 0x%02x", bytes[0], bytes[1], bytes[2]);
  for (int i = 0; i < 3; ++i) last_rtc_[i] = bytes[i];
  put(line + at(call));
}

void Recorder::key(uint8_t code, uint64_t tick, uint64_t call) {
  // This key is taken, so input found waiting from now on is news and gets its own line.
  held_recorded_ = false;
  put("key " + std::to_string(tick) + " " + key_word(code) + at(call));
}

// A program polling in a loop would otherwise add a line at every look.
void Recorder::input_held(uint64_t tick, uint64_t call) {
  if (held_recorded_) return;
  held_recorded_ = true;
  put("key " + std::to_string(tick) + " waiting" + at(call));
}

void Recorder::console_line(std::string_view line, uint64_t tick, uint64_t call) {
  // The keystrokes of the line: DOS's CR LF is the Enter key's CR.
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(1);
  // A bare Enter arrives as CR LF and is still recorded, as CR.
  if (line.empty()) return;
  put("type " + std::to_string(tick) + " " + c_quoted(line) + at(call));
}

void Recorder::end_of_input(uint64_t tick, uint64_t call) {
  put("key " + std::to_string(tick) + " eof" + at(call));
}

// Carries no tick or call number. Reads of "ab" and then "c" write a line with "ab" and one with
// "abc".
void Recorder::stdin_read(std::string_view bytes) {
  stdin_ += bytes;
  put("stdin text " + c_quoted(stdin_));  // the last such line holds all that was read
}

// A run ended by signal 15 after call 7 at tick 40 gives "end ticks 40 signal 15 at 7".
void Recorder::end(uint64_t tick, uint64_t call, const RunEnd& end) {
  std::string line = "end ticks " + std::to_string(tick);
  switch (end.reason) {
    case EndReason::signal: line += " signal " + std::to_string(end.signal); break;
    case EndReason::no_keyboard: line += " no-keyboard"; break;
    case EndReason::lost_terminal: line += " lost-terminal"; break;
    default: break;  // a return; the virtual machine's stops are never recorded
  }
  put(line + at(call));
  out_->flush();
}

void Recorder::put(const std::string& line) {
  out_->append(line);
  out_->append("\n");
}

}  // namespace pc

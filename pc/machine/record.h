// A recording of a run on the host (REALMODE_RECORD), written as a script for the virtual machine
// as the run goes: how the machine stood at power-on, and each input that reached the program
// with the number of the service call it reached it in (a keystroke, a tick the program could
// see, a reading of the real-time clock, a line of input), so that the virtual machine replays the
// run call for call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/machine/output_file.h"
#include "pc/machine/run_end.h"

namespace pc {

class Recorder {
 public:
  explicit Recorder(std::unique_ptr<OutputFile> out);

  // The heading and the machine at power-on.
  void start(std::string_view program, std::string_view clock, uint32_t count, uint32_t tick_count,
             bool stdout_console, bool stdin_console);
  // The tick count after call `call`, if the program could have seen it change.
  void ticks(uint64_t tick, uint64_t call);
  void rtc(const uint8_t bytes[3], uint64_t call);
  void key(uint8_t code, uint64_t tick, uint64_t call);
  // Input waits at the terminal that no one has read (a program that only looks whether a key
  // waits leaves it there).
  void input_held(uint64_t tick, uint64_t call);
  // A line typed at the console, ending in CR LF as DOS hands it over.
  void console_line(std::string_view line, uint64_t tick, uint64_t call);
  // The console's input ended (Ctrl-D) where a line was being read.
  void end_of_input(uint64_t tick, uint64_t call);
  // Bytes read from redirected standard input.
  void stdin_read(std::string_view bytes);
  // The run's end after call `call`: nothing more for a return, else its reason ("signal 15",
  // "no-keyboard", "lost-terminal"), which the replay ends by in that call.
  void end(uint64_t tick, uint64_t call, const RunEnd& end);
  OutputFile& file() { return *out_; }

 private:
  void put(const std::string& line);

  std::unique_ptr<OutputFile> out_;
  uint64_t last_tick_ = 0;
  uint8_t last_rtc_[3] = {0xFF, 0xFF, 0xFF};
  bool rtc_recorded_ = false;
  bool held_recorded_ = false;  // since the last keystroke
  std::string stdin_;
};

}  // namespace pc

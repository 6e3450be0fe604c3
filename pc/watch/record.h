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

#include "pc/machine/observer.h"
#include "pc/watch/sink.h"

namespace pc {

class Recorder final : public Observer {
 public:
  explicit Recorder(std::unique_ptr<ByteSink> out);

  // The heading and the machine at power-on.
  void powered_on(const PowerOn& on) override;
  void call_begins(uint8_t number, const Regs& in) override;
  // The tick count after the call, where the program could have seen it change; the real-time
  // clock's reading where it changed.
  void call_ends(uint8_t number, const Regs& in, const Regs& out) override;
  void port_written(uint16_t port, uint8_t value, bool count_loaded) override;
  void wait_begins(Waiting what) override;
  void key_taken(std::string_view bytes, uint8_t code) override;
  // Input waits at the terminal that no one has read (a program that only looks whether a key
  // waits leaves it there).
  void input_left_unread() override;
  // A line typed at the console (ending in CR LF as DOS hands it over, else ended by the end of
  // input), or bytes read from redirected standard input.
  void handle_used(Io io, const uint8_t* data, size_t size) override;
  // The run's end after the last call: nothing more for a return, else its reason ("signal 15",
  // "no-keyboard", "lost-terminal"), which the replay ends by in that call.
  void ended(const RunEnd& end) override;
  void report_losses() override;

 private:
  void ticks(uint64_t tick, uint64_t call);
  void input_held(uint64_t tick, uint64_t call);
  void put(const std::string& line);

  std::unique_ptr<ByteSink> out_;
  uint64_t last_tick_ = 0;
  uint8_t last_rtc_[3] = {0xFF, 0xFF, 0xFF};
  bool rtc_recorded_ = false;
  bool held_recorded_ = false;  // since the last keystroke
  std::string stdin_;
};

}  // namespace pc

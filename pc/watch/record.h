// A recording of a run on the host (REALMODE_RECORD) or in the web page, written as a script for
// the virtual machine as the run goes: a heading that names the machine it was made on, how the
// machine stood at power-on, and each input that reached the program with the number of the
// service call it reached it in (a keystroke, a tick the program could see, a reading of the
// real-time clock, a line of input), so that the virtual machine replays the run call for call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pc/machine/observer.h"
#include "pc/watch/sink.h"

namespace pc {

class Recorder final : public Observer {
 public:
  explicit Recorder(std::unique_ptr<ByteSink> out);

  // The heading and the machine at power-on; the tick count after each call where the program
  // could have seen it change, and the real-time clock's reading where it changed; each key, each
  // line typed and each byte read from redirected input, with its call; input left waiting at the
  // terminal; the run's end after the last call: nothing more for a return, else its reason
  // ("signal 15", "no-keyboard", "lost-terminal"), which the replay ends by in that call.
  void observe(const Event& event) override;

 private:
  void start(const PowerOn& on);
  void call_ended(const CallEnds& c);
  void line_or_input(const HandleUsed& used);
  void end(const Ended& ended);
  void ticks(uint64_t tick, uint64_t call);
  void input_left_waiting(uint64_t tick, uint64_t call, std::span<const uint8_t> keys_decoded);
  void put(const std::string& line);

  std::unique_ptr<ByteSink> out_;
  uint64_t last_tick_ = 0;
  uint8_t last_rtc_[3] = {0xFF, 0xFF, 0xFF};
  bool rtc_recorded_ = false;
  bool held_recorded_ = false;  // since the last keystroke
  bool keyed_lines_ = false;    // a line read is recorded as its keys, not as a line typed
  size_t held_ahead_ = 0;       // keys recorded while they waited, not taken yet
};

}  // namespace pc

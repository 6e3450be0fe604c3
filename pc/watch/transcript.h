// The transcript of a run: what the program wrote and read, each with its tick, and how the
// machine stood when the run ended (how it ended, vector 1Ch, the timer count, the keys left, the
// final screen). The virtual machine keeps one for every run; the host keeps one when
// REALMODE_TRANSCRIPT names a file. Both write it alike, line for line, so that a recorded run and
// its replay can be compared. It is written as the run goes, so that a run of any length holds
// little of it: only what redirected standard output received waits for the end, outside memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pc/machine/observer.h"
#include "pc/machine/run_end.h"
#include "pc/watch/sink.h"
#include "pc/watch/spill_file.h"

namespace pc {

struct Machine;

class Transcript final : public Observer {
 public:
  // Writes to `out`; `as_calls_come`: written out as calls come and before each wait, as the trace
  // is (on the host), rather than only as the sink's buffer fills.
  Transcript(std::unique_ptr<ByteSink> out, bool as_calls_come);

  // The first lines, which machine and how it stood at power-on; each write and read with its
  // tick, as it happens; at the end how the machine stands then.
  void observe(const Event& event) override;

 private:
  void start(const PowerOn& on);
  void io(const HandleUsed& used);
  void end(const Ended& ended);

  std::unique_ptr<ByteSink> out_;
  bool as_calls_come_ = false;
  std::string line_;  // the line being written, kept for its capacity
  SpillFile file_;    // everything written to redirected standard output
  bool stdout_console_ = true;
};

}  // namespace pc

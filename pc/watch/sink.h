// Where the trace, the transcript and the recording write their bytes: on the host a file
// (pc/watch/output_file.h), elsewhere memory (pc/watch/memory_sink.h).
#pragma once

#include <string_view>

#include "pc/machine/observer.h"

namespace pc {

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Takes text; a sink may hold it until flush.
  virtual void append(std::string_view text) = 0;
  // Sends what is held where it has been held long enough: called as calls come, so that a
  // program that never waits still has its text written as it goes.
  virtual void flush_if_due() {}
  // Sends what is held: before the program waits, and at the end.
  virtual void flush() {}
  // Text meant for the sink was lost before it came to be written, by a failure of `error`.
  virtual void lose(int error) = 0;
  // Where text was lost, says so, once. Called once the terminal is the shell's again.
  virtual void report_loss() {}
};

// Writes `sink` out as the run goes, for `event`: as calls come (CallBegins, PortWritten), where
// the sink's text has waited long enough, and all of it before the program sleeps (WaitBegins), so
// that a program that never waits, or one killed while it waits, leaves what it had written.
inline void write_out_as_run_goes(ByteSink& sink, const Event& event) {
  if (std::holds_alternative<CallBegins>(event) || std::holds_alternative<PortWritten>(event)) {
    sink.flush_if_due();
  } else if (std::holds_alternative<WaitBegins>(event)) {
    sink.flush();
  }
}

}  // namespace pc

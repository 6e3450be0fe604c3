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

#include "pc/machine/output_file.h"
#include "pc/machine/run_end.h"
#include "pc/machine/spill_file.h"

namespace pc {

struct Machine;

// What a program did with its standard handles.
enum class Io { console_write, file_write, console_read, file_read };

// Why the run ended, in the transcript's words ("the program returned", "break (Ctrl-C)", "tick
// limit reached" …).
std::string why_ended(const RunEnd& end);

class Transcript {
 public:
  explicit Transcript(std::unique_ptr<OutputFile> out);

  // The first lines: which machine, and how it stood at power-on.
  void start(std::string_view machine, std::string_view clock, uint32_t count, bool stdout_console,
             bool stdin_console);
  void io(Io io, uint64_t tick, const uint8_t* data, size_t size);
  // Writes the rest of the transcript: how the machine stands now.
  void end(const Machine& m, uint64_t tick, const RunEnd& end);
  OutputFile& file() { return *out_; }

 private:
  std::unique_ptr<OutputFile> out_;
  std::string line_;  // the line being written, kept for its capacity
  SpillFile file_;    // everything written to redirected standard output
  bool stdout_console_ = true;
};

}  // namespace pc

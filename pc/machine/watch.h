// What watches a run, each part switched on by the environment: the trace (REALMODE_TRACE), the
// transcript (REALMODE_TRANSCRIPT on the host; always on the virtual machine) and the recording of
// a host run for the virtual machine (REALMODE_RECORD). The services report to the watch_*
// functions below only when Machine::watch is set, so a run watched by nothing pays one branch
// per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/machine/transcript.h"
#include "pc/regs.h"

namespace pc {

struct Machine;
class Recorder;
class TraceWriter;

struct Watch {
  std::unique_ptr<OutputFile> trace_file;
  std::unique_ptr<TraceWriter> trace;
  std::unique_ptr<Transcript> transcript;
  std::unique_ptr<Recorder> record;
  // The transcript's file on the host, written out as calls come, like the trace and the
  // recording. Null on the virtual machine, whose transcript goes out as its buffer fills and at
  // the end, which spares each call a reading of the clock.
  OutputFile* transcript_due = nullptr;
  uint64_t ticks_traced = 0;  // ticks (from power-on) the trace has accounted for
  // The tick the trace last found due (from power-on of the timer), and the span of machine time
  // over which it stays due at the timer's count and epoch of then: an event within it is timed
  // without working the tick formula again.
  struct DueTick {
    uint64_t tick = 0;
    int64_t from_ns = 0, until_ns = 0;  // empty until the first event
    int64_t epoch_ns = 0;
    uint64_t epoch_ticks = 0;
    uint32_t count = 0;
  } due;
  ~Watch();
};

// Opens what the environment asks for, before the machine touches the terminal; `script` is the
// virtual machine's script, null on the host. A path that cannot be written ends the program here:
// one line on standard error naming it, exit status 2; so does one file named by two of
// REALMODE_VM, REALMODE_TRACE, REALMODE_TRANSCRIPT and REALMODE_RECORD (a character device
// excepted), before any is opened. Null when nothing watches.
std::unique_ptr<Watch> watch_open(const char* script);

// The machine has powered on: the heading of each part.
void watch_power_on(Machine& m);
// Around software interrupt `number`: before it, and after it with the registers it was raised
// with and those it gave back.
void watch_call(Machine& m);
void watch_interrupt(Machine& m, uint8_t number, const Regs& in, const Regs& out);
void watch_port(Machine& m, uint16_t port, uint8_t value, bool count_loaded);
// A keystroke reached the BIOS buffer, from these bytes of the terminal (none on the virtual
// machine).
void watch_key(Machine& m, std::string_view bytes, uint8_t code);
void watch_io(Machine& m, Io io, const uint8_t* data, size_t size);
// The host asked its terminal `question`, and the terminal sent an answer or report: the trace's
// host events. No service call, no input: a recording and a transcript never hold them.
void watch_question(Machine& m, std::string_view question);
void watch_answer(Machine& m, std::string_view bytes, int64_t after_ns, bool owed, bool report);
// A program looking whether input waits found it waiting at the terminal, not yet read.
void watch_input_held(Machine& m);
// The program is about to wait: what the files hold goes out, so that a run killed meanwhile
// leaves it.
void watch_flush(Machine& m);
// The run has ended: the trace's last line, the recording's end, the transcript written.
void watch_end(Machine& m, const RunEnd& end);
// Each file that could not be written in full says so on standard error, once, naming the file and
// the error. Called once the terminal is the shell's again, so that the line is not drawn over the
// program's screen.
void watch_report_losses(Machine& m);

}  // namespace pc

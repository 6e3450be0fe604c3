// The trace of a run (REALMODE_TRACE): one line per event, with the machine time and the tick, and
// runs of repeats folded so that a busy loop or a tick storm still reads on a screen or two.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/vectors.h"
#include "pc/watch/sink.h"
#include "pc/watch/trace_event.h"

namespace pc {

// Writes the trace to `sink`, which it borrows, folding as it goes:
// - an event that repeats a run of up to 16 events just before it, with the same values, is
//   folded into one line with a count once the run has been written twice;
// - a run whose events repeat with changing data values (the deciding ones alike) is folded
//   likewise once it has been written eight times in a row, and the line says the values changed;
// - ticks raised into a program's handler are written as ranges, or counted into the fold they
//   came during.
// A fold ends at the first event that breaks it: its line is written, then the events of the run
// that had begun to repeat, then the new event.
// Events are compared as they come and formatted only when their line is written: an event that
// folds costs no formatting and no allocation.
class TraceWriter {
 public:
  explicit TraceWriter(ByteSink& sink);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // A line of its own, written at once (the heading; the end). Closes any fold first.
  void line(std::string_view text);
  // An event, written or folded.
  void event(const TraceEvent& e);
  // Ticks `first` to `last` (from power-on) were raised into the handler at `handler`, noticed at
  // machine time `ns`.
  void ticks(uint64_t first, uint64_t last, int64_t ns, FarPtr handler);
  // Writes what is still held: an open fold's line and the ticks not yet written.
  void finish();
  // Appends to `out` what is still held, as it reads now, for a view of the run as it goes: an
  // open fold's line so far ("×N so far", at the latest event and tick it holds), or the events of
  // a run that has begun to repeat, and the ticks not yet written. Writes nothing.
  void held(std::string& out) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pc

// The trace of a run (REALMODE_TRACE): one line per event, with the machine time and the tick, and
// runs of repeats folded so that a busy loop or a tick storm still reads on a screen or two.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// One register or value an event passes or gives, as text ("AL=1C", "ES:BX=F000:FF53", a written
// text in quotes). A data item may change from one repeat of an event to the next (a clock's
// time, the text of a clock); every other item decides what the program does next (a flag, a key's
// code), so a change in it always shows.
struct TraceItem {
  std::string text;
  bool data = false;
};

// An event: a software interrupt with what it passed and gave, a port write, a keystroke.
struct TraceEvent {
  double ms = 0;      // machine time since power-on
  uint64_t tick = 0;  // ticks since power-on
  std::string head;   // what it is: "INT 16h 01h check for keystroke", "OUT 43h"
  std::vector<TraceItem> in, out;
};

// Writes the trace through `sink`, folding as it goes:
// - an event that repeats a run of up to 16 events just before it, with the same items, is folded
//   into one line with a count once the run has been written twice;
// - a run whose events repeat with changing data items (the deciding ones alike) is folded
//   likewise once it has been written eight times in a row, and the line says the values changed;
// - ticks raised into a program's handler are written as ranges, or counted into the fold they
//   came during.
// A fold ends at the first event that breaks it: its line is written, then the events of the run
// that had begun to repeat, then the new event.
class TraceWriter {
 public:
  explicit TraceWriter(std::function<void(std::string_view)> sink);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // A line of its own, written at once (the heading; the end). Closes any fold first.
  void line(std::string_view text);
  // An event, written or folded.
  void event(const TraceEvent& e);
  // Ticks `first` to `last` (from power-on) were raised into the handler at `handler`
  // ("1000:0100"), noticed at machine time `ms`.
  void ticks(uint64_t first, uint64_t last, double ms, std::string_view handler);
  // Writes what is still held: an open fold's line and the ticks not yet written.
  void finish();

 private:
  struct State;
  State* s_;
};

}  // namespace pc

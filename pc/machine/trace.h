// The trace of a run (REALMODE_TRACE): one line per event, with the machine time and the tick, and
// runs of repeats folded so that a busy loop or a tick storm still reads on a screen or two.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "pc/vectors.h"

namespace pc {

struct Service;

// What an event is, and what its values hold.
enum class TraceKind : uint8_t {
  call,  // a software interrupt: the registers it was raised with and those it gave back
  port,  // OUT: the port, the byte, and the count it completed on channel 0 (0 when none)
  key,   // a keystroke: its character code; the text is the bytes the terminal sent for it
  end,   // the run's end: vector 1Ch; the text says why it ended
  // The host's own exchanges with its terminal, which are no part of the PC: the text is the
  // bytes. A question the host asked; an answer or report the terminal sent, which says whether
  // it is a report and whether it was the answer owed, and (a data value) how long after the last
  // question it came, in nanoseconds (all ones where none was asked).
  question,
  answer,
};

// The values an event shows, as bytes in four words, 0 where not shown. A call keeps its
// registers here, in and out, as pc/machine/service.h lays them out; the other events their
// few numbers.
using TraceValues = std::array<uint64_t, 4>;

// An event as plain data: what it is and the values it shows, as numbers and at most one text.
// Nothing is formatted until its line is written (append_event in pc/machine/catalog.h does
// that); two events compare by these fields alone.
//
// A data value may change from one repeat of an event to the next (a clock's time, a cursor
// column, the text of a clock); every other value decides what the program does next (a flag, a
// key's code), so a change in it always shows.
struct TraceEvent {
  int64_t ns = 0;     // machine time since power-on
  uint64_t tick = 0;  // ticks since power-on
  TraceKind kind = TraceKind::call;
  // A call: its service in the catalog, or null for one the platform does not provide.
  const Service* service = nullptr;
  TraceValues deciding{};  // the values that decide
  TraceValues data{};      // the data values
  // The bytes it shows as text (written or read, as far as the line shows them; a key's bytes;
  // why the run ended), borrowed: the writer keeps a copy of its own.
  std::string_view text{};
  bool text_shown = false;
  bool text_data = false;
  bool text_cut = false;  // more bytes followed those of `text`; the line says so
};

// Writes the trace through `sink`, folding as it goes:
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
  explicit TraceWriter(std::function<void(std::string_view)> sink);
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

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace pc

// An event of the trace as plain data: what it is and the values it shows.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine/service.h"

namespace pc {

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
using TraceValues = CallValues;

// An event as plain data: what it is and the values it shows, as numbers and at most one text.
// Nothing is formatted until its line is written (append_event in pc/watch/events.h does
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

}  // namespace pc

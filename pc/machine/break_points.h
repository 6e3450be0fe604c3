// Break points: what holds the machine when it happens, as the page's Pause would, once the call
// it happens in has ended, so that the last line of the trace is that call's.
#pragma once

#include <cstdint>

namespace pc {

enum class BreakKind : uint8_t {
  service,       // a software interrupt with the function number in AH the page names
  vector_1c,     // vector 1Ch changing hands (DOS's set interrupt vector, AL 1Ch)
  timer_port,    // a write to the timer's ports, 40h or 43h
  key_read,      // a key read, taken out of the BIOS buffer
  line_written,  // a line written to standard output (its LF)
};

struct BreakPoints {
  uint8_t kinds = 0;  // a bit for each BreakKind set
  uint8_t service_number = 0;
  uint8_t service_ah = 0;

  bool on(BreakKind kind) const { return (kinds >> static_cast<int>(kind) & 1) != 0; }
};

// The words the page says a break point in, after "stopped at ": "a key read".
constexpr const char* break_words(BreakKind kind) {
  switch (kind) {
    case BreakKind::service: return "the service asked for";
    case BreakKind::vector_1c: return "vector 1Ch changing hands";
    case BreakKind::timer_port: return "a write to the timer's ports";
    case BreakKind::key_read: return "a key read";
    case BreakKind::line_written: return "a line written";
  }
  return "";
}

}  // namespace pc

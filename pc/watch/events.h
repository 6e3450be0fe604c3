// The trace's events made from what a run does, and written as the trace's lines show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine/observer.h"
#include "pc/regs.h"
#include "pc/vectors.h"
#include "pc/watch/trace_event.h"

namespace pc {

// The wall clock at power-on as the files write it: "09:05:07.250", or "09:05:07" where the
// machine does not know the milliseconds.
std::string clock_text(const PowerOn& on);

// Software interrupt `number` as it was raised with `in` and came back with `out`, with the
// registers its service shows. A function the platform does not provide shows as such.
TraceEvent describe_interrupt(uint8_t number, const Regs& in, const Regs& out);

// OUT `value` to `port`; for the 8253's ports, what the byte sets (channel, access, mode) and,
// when it completed a count (`count_loaded`), the new count and its tick rate.
TraceEvent describe_port(uint16_t port, uint8_t value, bool count_loaded, uint32_t count);

// A keystroke taken from the keyboard: the bytes the terminal sent for it (none on the virtual
// machine, whose keys come from its script, nor in the page, which has keys, not bytes:
// `from_page`) and the character code they became. The event borrows `bytes`.
TraceEvent describe_key(std::string_view bytes, uint8_t code, bool from_page = false);

// The run's end, `why`, with the handler vector 1Ch holds. The event borrows `why`.
TraceEvent describe_end(std::string_view why, FarPtr vector_1c);

// The host asked its terminal `question`. The event borrows `question`.
TraceEvent describe_question(std::string_view question);
// The terminal sent `bytes`, an answer (`report` false) or a report, `after_ns` after the host's
// last question (-1 where it asked none); `owed`: the answer the host waited for. The event borrows
// `bytes`.
TraceEvent describe_answer(std::string_view bytes, int64_t after_ns, bool owed, bool report);

// Appends the event as its trace line shows it, without the time and tick: "INT 16h 01h check
// for keystroke → ZF=1". `data_mark`, if any, follows each data value (a reader's aid: which
// values a loop may change).
void append_event(std::string& out, const TraceEvent& e, std::string_view data_mark = {});

}  // namespace pc

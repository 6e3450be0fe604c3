// The panel beside the page's screen: the machine's state as text, read from the devices and the
// tick formula alone, so that drawing it never makes a service call or raises a tick.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine/machine.h"

namespace pc {

// Lines of "name  value": vector 1Ch and whose it is, the timer's count and rate, the BIOS tick
// count and the DOS time it makes, `handler_ticks` (ticks raised into the program's handler), the
// service calls made, the keys in the BIOS buffer, the video mode and cursor, and what the program
// is `doing`.
std::string panel_text(const Machine& m, uint64_t handler_ticks, std::string_view doing);

// The keys a run has left unread at its end, as the page says them: those in the BIOS buffer and
// then those the keyboard still holds, each named as "keys waiting" names it ("113 'q'"), the
// first 64 of them and how many in all where there are more; "none" where there are none.
std::string unread_keys_text(const Machine& m);

}  // namespace pc

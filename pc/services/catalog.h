// The services by number, as the trace shows them: each one's name and the registers it takes and
// gives, only those it uses.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/machine/trace.h"
#include "pc/regs.h"

namespace pc {

// Software interrupt `number` as it was raised with `in` and came back with `out`: "INT 16h 01h
// check for keystroke", with ZF (and AX when it is clear) out. A function the platform does not
// provide shows as such, with AH alone.
TraceEvent describe_interrupt(uint8_t number, const Regs& in, const Regs& out);

// OUT `value` to `port`; for the 8253's ports, what the byte sets (channel, access, mode) and,
// once a count is complete, the new count and its tick rate.
TraceEvent describe_port(uint16_t port, uint8_t value, bool count_loaded, uint32_t count);

// A keystroke taken from the keyboard: the bytes the terminal sent for it (none on the virtual
// machine, whose keys come from its script) and the character code they became.
TraceEvent describe_key(std::string_view bytes, uint8_t code);

}  // namespace pc

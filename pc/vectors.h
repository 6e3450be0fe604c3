// The interrupt vector table and the far addresses of interrupt handlers.
#pragma once

#include <cstdint>

namespace pc {

// A real-mode far address: segment and offset, as a vector of the table holds it.
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

// A far address as one 32-bit word, the segment in the high half, as the vector table holds it.
constexpr uint32_t far_packed(FarPtr p) {
  return uint32_t{p.segment} << 16 | p.offset;
}
constexpr FarPtr far_unpacked(uint32_t v) {
  return FarPtr{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
}

// An interrupt handler. It is entered as the hardware enters one: asynchronously, between any two
// steps of the main flow, and its return is the return from the interrupt.
using Handler = void (*)();

// The far address at which the platform keeps the handler h, for the vector services.
FarPtr far_address(Handler h);

// Passes an interrupt on to the handler at `handler`, as PUSHF + CALL FAR would: it returns when
// that handler's IRET does. Meant to be called from inside a handler, to chain to the one before.
void chain(FarPtr handler);

}  // namespace pc

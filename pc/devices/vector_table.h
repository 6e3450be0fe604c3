// The interrupt vector table (0000:0000, 256 far addresses) and the code the addresses lead to.
#pragma once

#include <cstdint>

#include "pc/vectors.h"

namespace pc {

// The vector the BIOS's timer interrupt raises on every tick (INT 1Ch), for a program's own tick
// handler.
constexpr uint8_t kTickVector = 0x1C;

// Where the BIOS keeps its own handler of INT 1Ch, which does nothing but IRET (IBM PC BIOS,
// F000:FF53). Every vector starts out there.
constexpr FarPtr kBiosDummyHandler{0xF000, 0xFF53};

// Whether a handler of the program's holds vector 1Ch, rather than the BIOS's own, which does
// nothing on a tick. Safe to call from a handler.
bool tick_vector_hooked();

// Points every vector at the BIOS's dummy handler, as at power-on.
void vectors_reset();

// The far address vector n holds. Safe to call from a handler.
FarPtr vector_get(uint8_t n);

// Stores a far address into vector n in one indivisible store: no interrupt finds it half changed.
void vector_set(uint8_t n, FarPtr handler);

// Enters the handler that vector n holds, as INT n would from a hardware interrupt.
void vector_raise(uint8_t n);

// Enters the handler kept at `address`; an address that holds no handler of ours acts as a bare
// IRET (the BIOS's dummy handler is one of those).
void call_far(FarPtr address);

// A far address as text, segment:offset in hexadecimal: "1000:0100".
void write_far(FarPtr address, char* text, int size);
// The same, with whose handler it is: "F000:FF53 (BIOS)", "1000:0100 (program)".
void describe_far(FarPtr address, char* text, int size);

}  // namespace pc

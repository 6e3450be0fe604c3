// The software-interrupt services, one per vector, each a switch on the function number in AH.
#pragma once

#include "pc/regs.h"

namespace pc {

void bios_video(Regs& r);     // INT 10h
void bios_keyboard(Regs& r);  // INT 16h
void bios_clock(Regs& r);     // INT 1Ah
void dos(Regs& r);            // INT 21h

struct Machine;
// One byte through the teletype (INT 10h 0Eh) without presenting the screen yet, for callers that
// write many bytes and present once.
void teletype_byte(Machine& m, uint8_t byte);

}  // namespace pc

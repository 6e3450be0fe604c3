// What the terminal shows of the machine's screen, and the ANSI output that keeps it up to date.
#pragma once

#include <string>

#include "pc/devices/screen.h"

namespace pc {

struct TerminalView {
  Screen shown;            // what the terminal's 80 x 25 area holds
  bool drawn = false;      // the area has been drawn over whole
  bool wrote = false;      // anything at all has gone to the terminal
  int rows = kScreenRows;  // the terminal's size: what lies beyond it is not drawn
  int cols = kScreenCols;
  int attr = -1;    // the attribute whose SGR is in force; -1 not known
  int at_row = -1;  // where the terminal's cursor stands; -1 not known
  int at_col = -1;
  int inline_col = 0;  // the terminal's column while output runs on below the prompt
};

// Appends to `out` what makes the terminal show the owned screen s: a clear and a full drawing the
// first time, then only the cells that changed, and the cursor where the PC's stands.
void view_update(TerminalView& v, const Screen& s, std::string& out);

// Appends the teletype's output of `byte`, continuing where the terminal's cursor is (the screen is
// not the program's own yet). The terminal's own colours stay in force.
void view_teletype(TerminalView& v, uint8_t byte, std::string& out);

// Appends what hands the terminal back to the shell: colours reset, and the cursor at the start of
// a line below the program's text when the cursor's line holds any.
void view_leave(TerminalView& v, const Screen& s, std::string& out);

// Forgets what the terminal shows, so that the next update draws the screen whole again.
void view_invalidate(TerminalView& v);

// The SGR sequence for a PC attribute: CGA colours on the ANSI palette, bit 7 blink.
std::string attr_sgr(uint8_t attr);

}  // namespace pc

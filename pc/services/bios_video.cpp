// INT 10h: the video BIOS, on page 0 of an 80 x 25 text screen.
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/services/services.h"

namespace pc {
namespace {

void show(Machine& m) {
  // Writing a cell or moving the cursor makes the screen the program's; from then on it is drawn
  // whole rather than continued below the prompt.
  m.screen.owned = true;
  m.backend->screen_changed();
}

}  // namespace

void teletype_byte(Machine& m, uint8_t byte) {
  screen_teletype(m.screen, byte);
  if (!m.screen.owned) m.backend->teletype_shown(byte);
}

void bios_video(Regs& r) {
  Machine& m = machine();
  Screen& s = m.screen;
  switch (r.ah) {
    case kSetVideoMode.function: {
      const bool keep = (r.al & 0x80) != 0;
      const auto cells = s.cells;
      screen_set_mode(s, r.al & 0x7F);
      if (keep) s.cells = cells;
      show(m);
      return;
    }
    case kSetCursorPosition.function:
      if (r.bh != 0) return;
      if (r.dh < kScreenRows && r.dl < kScreenCols) {
        s.row = r.dh;
        s.col = r.dl;
      }
      show(m);
      return;
    case kGetCursorPosition.function:
      r.dh = static_cast<uint8_t>(s.row);
      r.dl = static_cast<uint8_t>(s.col);
      r.cx(0x0607);
      return;
    case kScrollWindowUp.function:
      screen_scroll_up(s, r.al, r.ch, r.cl, r.dh, r.dl, r.bh);
      show(m);
      return;
    case kReadCharacterAndAttribute.function:
      if (r.bh != 0) return;
      r.al = s.at(s.row, s.col).ch;
      r.ah = s.at(s.row, s.col).attr;
      return;
    case kWriteCharacterAtCursor.function: {
      if (r.bh != 0) return;
      int cell = s.row * kScreenCols + s.col;
      for (int n = r.cx(); n > 0 && cell < kScreenRows * kScreenCols; --n, ++cell) {
        s.cells[static_cast<size_t>(cell)].ch = r.al;
      }
      show(m);
      return;
    }
    case kTeletypeOutput.function:
      teletype_byte(m, r.al);
      m.backend->screen_changed();
      return;
    case kGetVideoMode.function:
      r.al = s.mode;
      r.ah = kScreenCols;
      r.bh = 0;
      return;
    default: return;
  }
}

}  // namespace pc

/*
 * Changes the cells and cursor of the Screen it is given; teletype output that runs off the bottom
 * row uses the same scroll as a window does, with the whole screen as the window.
 */
#include "pc/devices/screen.h"

#include <algorithm>

namespace pc {

void screen_set_mode(Screen& s, uint8_t mode) {
  s.cells.fill(Cell{});
  s.row = 0;
  s.col = 0;
  s.mode = mode;
  s.owned = true;
}

void screen_scroll_up(Screen& s, int lines, int top, int left, int bottom, int right,
                      uint8_t attr) {
  top = std::clamp(top, 0, kScreenRows - 1);
  bottom = std::clamp(bottom, 0, kScreenRows - 1);
  left = std::clamp(left, 0, kScreenCols - 1);
  right = std::clamp(right, 0, kScreenCols - 1);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  if (lines <= 0 || lines > height) lines = height;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      s.at(r, c) = r + lines <= bottom ? s.at(r + lines, c) : Cell{' ', attr};
    }
  }
}

void screen_teletype(Screen& s, uint8_t byte) {
  switch (byte) {
    case '\r': s.col = 0; return;
    case '\n': break;
    case '\b':
      if (s.col > 0) --s.col;
      return;
    case '\a': return;  // the bell sounds; nothing is written
    default:
      s.at(s.row, s.col).ch = byte;  // the cell keeps its attribute
      if (++s.col < kScreenCols) return;
      s.col = 0;
      break;
  }
  if (++s.row < kScreenRows) return;
  s.row = kScreenRows - 1;
  screen_scroll_up(s, 1, 0, 0, kScreenRows - 1, kScreenCols - 1, kLightGreyOnBlack);
}

}  // namespace pc

/*
 * Appends terminal output only when the screen was marked changed or a drawn area must be redrawn
 * whole.
 */
#include "pc/host/terminal_screen.h"

namespace pc {

void TerminalScreen::draw(std::string& out) {
  if (dirty_) view_update(view_, screen_, out);
  dirty_ = false;
}

void TerminalScreen::redraw(std::string& out) {
  // Saved before view_invalidate clears it: an area never drawn stays undrawn.
  const bool drawn = view_.drawn;
  view_invalidate(view_);
  if (drawn) view_update(view_, screen_, out);
}

void TerminalScreen::echoed(const uint8_t* line, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (line[i] == '\r') {
      view_.inline_col = 0;
    } else if (line[i] != '\n') {
      // From column 78, three characters give 79, 0, 1.
      view_.inline_col = (view_.inline_col + 1) % kScreenCols;
    }
  }
  if (screen_.owned) {
    view_invalidate(view_);  // the echo went over the program's screen
    dirty_ = true;
  }
}

}  // namespace pc

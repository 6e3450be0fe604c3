// The machine's screen as the terminal is to show it: the view of it (terminal_view.h) and whether
// the screen changed since it was drawn. Each call appends what brings the terminal up to date to
// the output it is given, which the terminal (terminal.h) sends: this knows the screen and how it
// is drawn, the terminal its descriptor and modes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/devices/screen.h"
#include "pc/host/terminal_view.h"

namespace pc {

class TerminalScreen {
 public:
  explicit TerminalScreen(const Screen& screen) : screen_(screen) {}

  // The machine's screen may have changed: drawn at the next draw, where it is the program's own.
  void changed() {
    if (screen_.owned) dirty_ = true;
  }
  // The teletype wrote `byte` while the screen is not the program's own: it continues the
  // terminal's output where it stands.
  void teletype(uint8_t byte, std::string& out) { view_teletype(view_, byte, out); }
  // Draws what changed since the last draw.
  void draw(std::string& out);
  // Draws the screen whole again, where the program had drawn it.
  void redraw(std::string& out);
  // The terminal echoed a console line as it was typed (the machine's screen has taken it in):
  // the view follows the terminal's cursor, and a screen of the program's own is drawn anew.
  void echoed(const uint8_t* line, size_t size);
  // Leaves the screen to the shell: the colours reset, the cursor on a line of its own below the
  // program's text.
  void leave(std::string& out) { view_leave(view_, screen_, out); }
  // The terminal's size: what lies beyond it is not drawn.
  void resize(int rows, int cols) {
    view_.rows = rows;
    view_.cols = cols;
  }

 private:
  const Screen& screen_;
  TerminalView view_;
  bool dirty_ = false;  // the screen changed since last drawn
};

}  // namespace pc

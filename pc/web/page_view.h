// What the page is shown of a machine, shared by the web backend and the paced replay: the rows of
// the screen that changed since the page was last given them, and the panel, each at most once a
// frame; and how the run ended.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/devices/screen.h"
#include "pc/machine/run_end.h"

namespace pc {

struct Machine;

// Where a break point has held the machine, the page is told which, once.
void tell_break_point(Machine& m);

class PageView {
 public:
  // A frame: the page is given the screen and the panel at most this often while the program runs.
  static constexpr double kFrameMs = 16;
  // A program that never sleeps still lets the page have the thread this often: its keys and its
  // drawing wait for that.
  static constexpr double kPageTurnMs = 10;

  // The screen may have changed since it was last drawn.
  void changed() { changed_ = true; }
  // Whether a frame has passed since the last draw.
  bool frame_due() const;
  // Hands the page the rows that changed, and the panel (with what the program is `doing`, as
  // panel_text takes it) where a frame has passed since it was last drawn or what the program does
  // has changed since.
  void draw(const Machine& m, std::string_view doing);
  // Where the page has waited a turn, draws and gives it the thread (a turn without delay); else
  // draws where a frame is due.
  void turn(const Machine& m, std::string_view doing);
  // The same as draw, the panel now whatever the frame: the last look, at the end of a run or a
  // pause.
  void draw_now(const Machine& m, std::string_view doing);
  // The run has ended as `end` says: the last screen and panel, and the end told to the page,
  // with no exit status (-1) for a run the virtual machine stopped, as its transcript says.
  void show_end(const Machine& m, const RunEnd& end);

 private:
  bool changed_ = true;
  double drawn_ms_ = -kFrameMs;
  double panel_drawn_ms_ = -kFrameMs;
  std::string panel_doing_;  // what the panel last said the program does
  std::array<std::string, kScreenRows> rows_;
};

}  // namespace pc

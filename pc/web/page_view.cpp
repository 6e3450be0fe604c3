/*
 * Turns the machine's screen into UTF-8 rows and passes on those that differ from the copies kept
 * in rows_. The other drawing methods all go through draw, which looks at the rows only if
 * changed_ was set since the last call.
 */
#include "pc/web/page_view.h"

#include <emscripten.h>

#include "pc/devices/cp437.h"
#include "pc/machine/machine.h"
#include "pc/web/page.h"
#include "pc/web/panel.h"

namespace pc {

void tell_break_point(Machine& m) {
  if (!m.broke) return;
  page::broke(break_words(*m.broke));
  m.broke.reset();
}

bool PageView::frame_due() const {
  return emscripten_get_now() - drawn_ms_ >= kFrameMs;
}

void PageView::draw(const Machine& m, std::string_view doing) {
  drawn_ms_ = emscripten_get_now();
  const bool panel_due = drawn_ms_ - panel_drawn_ms_ >= kFrameMs || doing != panel_doing_;
  // While the panel is hidden neither its time nor its words are recorded, so a due panel stays
  // due until it is shown.
  if (panel_due && page::panel_shown()) {
    panel_drawn_ms_ = drawn_ms_;
    panel_doing_ = doing;
    page::draw_panel(panel_text(m, m.handler_ticks.load(), doing).c_str());
  }
  // The panel comes before this return because its counts can move while the screen stands still.
  if (!changed_) return;
  changed_ = false;
  const Screen& s = m.screen;
  std::string text;
  for (int row = 0; row < kScreenRows; ++row) {
    text.clear();
    for (int col = 0; col < kScreenCols; ++col)
      cp437::append_utf8(text, cp437::to_unicode(s.at(row, col).ch));
    if (text == rows_[static_cast<size_t>(row)]) continue;
    rows_[static_cast<size_t>(row)] = text;
    page::draw_row(row, text.c_str());
  }
}

void PageView::turn(const Machine& m, std::string_view doing) {
  if (page::since_page_ran_ms() >= kPageTurnMs) {
    draw(m, doing);
    // Drawing comes first, so the page has the new rows when it gets the thread.
    page::sleep(0);
  } else if (frame_due()) {
    draw(m, doing);
  }
}

void PageView::draw_now(const Machine& m, std::string_view doing) {
  // Makes the panel due whatever the clock reads: at 5 ms, 5 - (-16) = 21, which is at least 16.
  panel_drawn_ms_ = -kFrameMs;
  changed_ = true;
  draw(m, doing);
}

void PageView::show_end(const Machine& m, const RunEnd& end) {
  draw_now(m, "ended");
  page::unread(unread_keys_text(m).c_str());
  page::ended(why_ended(end).c_str(), end.running() ? -1 : end.status);
}

}  // namespace pc

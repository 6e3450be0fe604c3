#include "pc/host/terminal_view.h"

#include <algorithm>
#include <cstdio>

#include "pc/devices/cp437.h"

namespace pc {
namespace {

// CGA colour numbers (blue 1, green 2, red 4) in ANSI's order (red 1, green 2, blue 4).
constexpr int kAnsiOfCga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void move_to(TerminalView& v, int r, int c, std::string& out) {
  if (v.at_row == r && v.at_col == c) return;
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", r + 1, c + 1);
  out += seq;
  v.at_row = r;
  v.at_col = c;
}

void draw_cell(TerminalView& v, int r, int c, const Cell& cell, std::string& out) {
  move_to(v, r, c, out);
  if (v.attr != cell.attr) {
    out += attr_sgr(cell.attr);
    v.attr = cell.attr;
  }
  cp437::append_utf8(out, cp437::to_unicode(cell.ch));
  // In the last column the terminal's cursor waits to wrap: its place is not known until moved.
  if (++v.at_col >= v.cols) v.at_row = v.at_col = -1;
}

bool row_blank(const Screen& s, int r) {
  for (int c = 0; c < kScreenCols; ++c) {
    if (s.at(r, c).ch != ' ' && s.at(r, c).ch != 0 && s.at(r, c).ch != 0xFF) return false;
  }
  return true;
}

}  // namespace

std::string attr_sgr(uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  char seq[32];
  std::snprintf(seq, sizeof seq, "\x1b[0;%d;%d%sm",
                fg >= 8 ? 90 + kAnsiOfCga[fg - 8] : 30 + kAnsiOfCga[fg], 40 + kAnsiOfCga[bg],
                (attr & 0x80) ? ";5" : "");
  return seq;
}

void view_update(TerminalView& v, const Screen& s, std::string& out) {
  const int rows = std::min(v.rows, kScreenRows);
  const int cols = std::min(v.cols, kScreenCols);
  if (!v.drawn) {
    // The terminal's own colours for what lies beside the 80 x 25 area, then the area itself.
    out += "\x1b[0m\x1b[H\x1b[2J";
    v.attr = -1;
    v.at_row = v.at_col = 0;
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) draw_cell(v, r, c, s.at(r, c), out);
    }
    v.drawn = true;
  } else {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        if (!(v.shown.at(r, c) == s.at(r, c))) draw_cell(v, r, c, s.at(r, c), out);
      }
    }
  }
  v.shown = s;
  v.wrote = true;
  move_to(v, std::min(s.row, rows - 1), std::min(s.col, cols - 1), out);
}

void view_teletype(TerminalView& v, uint8_t byte, std::string& out) {
  v.wrote = true;
  switch (byte) {
    case '\r':
      out += '\r';
      v.inline_col = 0;
      return;
    case '\n': {
      // A line feed keeps the column, whatever the terminal's ONLCR does with "\n".
      out += '\n';
      if (v.inline_col > 0) {
        char seq[32];
        std::snprintf(seq, sizeof seq, "\x1b[%dG", v.inline_col + 1);
        out += seq;
      }
      return;
    }
    case '\b':
      if (v.inline_col > 0) {
        out += '\b';
        --v.inline_col;
      }
      return;
    case '\a': out += '\a'; return;
    default:
      cp437::append_utf8(out, cp437::to_unicode(byte));
      if (++v.inline_col == kScreenCols) {  // the teletype wraps at column 80 on any terminal
        out += "\r\n";
        v.inline_col = 0;
      }
      return;
  }
}

void view_leave(TerminalView& v, const Screen& s, std::string& out) {
  if (!v.wrote) return;
  out += "\x1b[0m";
  if (v.drawn) {
    out += row_blank(s, s.row) ? "\r" : "\r\n";
  } else if (v.inline_col != 0) {
    out += "\r\n";
  }
}

void view_invalidate(TerminalView& v) {
  v.drawn = false;
  v.attr = -1;
  v.at_row = v.at_col = -1;
}

}  // namespace pc

// The text screen: page 0 of an 80 x 25 text mode, its cells and its cursor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
constexpr uint8_t kLightGreyOnBlack = 0x07;

// One character cell: the CP437 code and its attribute (blink, background, foreground).
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = kLightGreyOnBlack;
  bool operator==(const Cell&) const = default;
};

struct Screen {
  std::array<Cell, kScreenRows * kScreenCols> cells{};
  int row = 0;  // cursor of page 0, from 0
  int col = 0;
  uint8_t mode = 3;  // 80 x 25 colour text
  // False until a program sets a mode or clears the screen. Until then output runs on where the
  // terminal's cursor already is, below the prompt, rather than over a screen of its own.
  bool owned = false;

  Cell& at(int r, int c) { return cells[static_cast<size_t>(r * kScreenCols + c)]; }
  const Cell& at(int r, int c) const { return cells[static_cast<size_t>(r * kScreenCols + c)]; }
};

// Set video mode: every cell a light grey blank, the cursor home; also when the mode is already
// set.
void screen_set_mode(Screen& s, uint8_t mode);

// Scrolls the window of rows top…bottom, columns left…right up by `lines` (0: blank it all),
// filling with blanks in `attr` (INT 10h 06h).
void screen_scroll_up(Screen& s, int lines, int top, int left, int bottom, int right, uint8_t attr);

// Writes one byte as the BIOS teletype does (INT 10h 0Eh): CR, LF, BS and BEL act, every other byte
// is a glyph; the line wraps at column 80 and the screen scrolls at the bottom.
void screen_teletype(Screen& s, uint8_t byte);

}  // namespace pc

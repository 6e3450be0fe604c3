// The text screen and what the terminal is sent for it.
#include "pc/devices/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/host/terminal_view.h"

namespace pc {
namespace {

// Trailing spaces are dropped, so a blank row gives "" and the tests need not pad to 80. Other
// bytes come back raw, a tab cell as \t.
std::string row_text(const Screen& s, int r) {
  std::string out;
  for (int c = 0; c < kScreenCols; ++c) out += static_cast<char>(s.at(r, c).ch);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void type(Screen& s, const std::string& text) {
  for (char c : text) screen_teletype(s, static_cast<uint8_t>(c));
}

TEST(Screen, TeletypeActsOnCrLfBsAndBellAndShowsEveryOtherByte) {
  Screen s;
  // BS only moves the cursor, so 'c' lands on 'b' and the row reads "ac"; the bell takes no cell.
  // Tab and 01h take one cell each, which puts the cursor at column 4.
  type(s, "ab\bc\a\r\nx\ty\x01");
  EXPECT_EQ(row_text(s, 0), "ac");
  EXPECT_EQ(row_text(s, 1), "x\ty\x01");
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.col, 4);
  type(s, "\r\b\n");  // BS at column 0 stays; LF keeps the column
  EXPECT_EQ(s.row, 2);
  EXPECT_EQ(s.col, 0);
}

TEST(Screen, TeletypeWrapsAtColumn80AndScrollsAtTheBottom) {
  Screen s;
  for (int r = 0; r < kScreenRows; ++r) type(s, "line " + std::to_string(r) + "\r\n");
  EXPECT_EQ(row_text(s, 0), "line 1");
  EXPECT_EQ(row_text(s, 23), "line 24");
  EXPECT_EQ(row_text(s, 24), "");
  // Eighty of these fill row 24; the wrap scrolls them up to row 23, and the 81st starts the new
  // bottom row.
  type(s, std::string(81, 'w'));
  EXPECT_EQ(row_text(s, 23), std::string(80, 'w'));
  EXPECT_EQ(row_text(s, 24), "w");
}

TEST(Screen, SetModeBlanksEveryCellInLightGreyAndHomesTheCursor) {
  Screen s;
  s.at(3, 3) = Cell{'x', 0x1F};
  s.row = 5;
  screen_set_mode(s, 2);
  for (const Cell& c : s.cells) ASSERT_EQ(c, (Cell{' ', kLightGreyOnBlack}));
  EXPECT_EQ(s.row, 0);
  EXPECT_EQ(s.col, 0);
  EXPECT_EQ(s.mode, 2);
}

TEST(TerminalView, NoByteAProgramWritesReachesTheTerminalAsAControlCharacter) {
  Screen s;
  screen_set_mode(s, 3);
  for (int b = 0; b < 256; ++b) s.at(b / kScreenCols, b % kScreenCols).ch = static_cast<uint8_t>(b);
  TerminalView v;
  std::string out;
  view_update(v, s, out);
  // Strip the view's own CSI sequences; what is left must hold no C0 control or DEL.
  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    // An ESC without '[' after it is kept in the text, so the check below fails on it.
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      i += 2;
      while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
      continue;
    }
    text += out[i];
  }
  // The cast matters where char is signed: UTF-8 bytes from 80h up would be negative and count as
  // below 20h.
  for (char c : text) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << int{c};
  // These are the code page 437 glyphs for 01h and 7Fh, so control codes are shown as pictures
  // rather than dropped.
  EXPECT_NE(text.find("☺"), std::string::npos);
  EXPECT_NE(text.find("⌂"), std::string::npos);
}

TEST(TerminalView, UpdatesSendOnlyTheChangedCellsAndTheCursor) {
  Screen s;
  screen_set_mode(s, 3);
  TerminalView v;
  std::string out;
  view_update(v, s, out);
  // The first update's output is discarded, leaving only the difference made by the second.
  out.clear();
  s.at(1, 2).ch = '7';
  s.row = 1;
  s.col = 1;
  view_update(v, s, out);
  // Terminal positions count from 1, so cell (1, 2) is 2;3. Printing the 7 moves the terminal's
  // cursor, hence the second move to 2;2.
  EXPECT_EQ(out, "\x1b[2;3H7\x1b[2;2H");
}

TEST(TerminalView, GreyOnBlackIsSgr37On40AndBrightColoursUseTheBrightRange) {
  EXPECT_EQ(attr_sgr(0x07), "\x1b[0;37;40m");
  // Low four bits Eh give bright 93; the next three, 1, give 44, as PC blue is 1 and ANSI blue is
  // 4.
  EXPECT_EQ(attr_sgr(0x1E), "\x1b[0;93;44m");    // yellow on blue
  EXPECT_EQ(attr_sgr(0xC4), "\x1b[0;31;41;5m");  // red on red, blinking
}

TEST(TerminalView, LeavingPutsThePromptBelowTheProgramsText) {
  struct Case {
    const char* what;
    bool drawn;
    int inline_col;
    bool text_on_cursor_row;
    std::string tail;
  };
  for (const Case& c : {Case{"inline, mid-line", false, 5, false, "\x1b[0m\r\n"},
                        Case{"inline, line start", false, 0, false, "\x1b[0m"},
                        Case{"drawn, digits on the cursor's row", true, 0, true, "\x1b[0m\r\n"},
                        Case{"drawn, blank cursor row", true, 0, false, "\x1b[0m\r"}}) {
    Screen s;
    screen_set_mode(s, 3);
    if (c.text_on_cursor_row) s.at(0, 0).ch = '1';
    TerminalView v;
    v.wrote = true;
    v.drawn = c.drawn;
    v.inline_col = c.inline_col;
    std::string out;
    view_leave(v, s, out);
    EXPECT_EQ(out, c.tail) << c.what;
  }
  TerminalView untouched;
  std::string out;
  view_leave(untouched, Screen{}, out);
  EXPECT_EQ(out, "") << "a program that showed nothing leaves the terminal alone";
}

TEST(TerminalView, InlineLineFeedKeepsTheColumnAndWrapsAt80) {
  TerminalView v;
  std::string out;
  for (char c : std::string("ab\n")) view_teletype(v, static_cast<uint8_t>(c), out);
  // After "ab" the column is 2, sent as 3 because the terminal counts from 1.
  EXPECT_EQ(out, "ab\n\x1b[3G");
  out.clear();
  v.inline_col = 79;
  view_teletype(v, 'z', out);
  EXPECT_EQ(out, "z\r\n");
  EXPECT_EQ(v.inline_col, 0);
}

}  // namespace
}  // namespace pc

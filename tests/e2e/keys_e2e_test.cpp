// keyecho and keycode on the host, in a real pseudo-terminal read back through libvterm.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using e2e::PtySession;
using namespace std::chrono_literals;

const std::string kKeyecho = KEYECHO_BIN;
const std::string kKeycode = KEYCODE_BIN;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// A key as the terminal sends it, and the character code the program is to see.
struct Key {
  std::string name;
  std::string bytes;
  int code;
};

// The bytes of a C string as the table writes them: "\eOP", "\xc3\xa9".
std::string unquoted(const std::string& quoted) {
  std::string bytes;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      bytes += quoted[i];
      continue;
    }
    const char e = quoted[++i];
    if (e == 'x') {
      bytes += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += e == 'e' ? '\x1b' : e == 'r' ? '\r' : e == 't' ? '\t' : e == 'n' ? '\n' : e;
    }
  }
  return bytes;
}

// The table of keys the terminal's tests and the page's share (tests/keys.txt).
const std::vector<Key>& table_of_keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> read;
    std::istringstream in(testfiles::read_file(KEYS_TABLE));
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t bar = line.find(" | "), last = line.rfind(" | ");
      read.push_back({line.substr(0, bar), unquoted(line.substr(bar + 3, last - bar - 3)),
                      std::stoi(line.substr(last + 3))});
    }
    return read;
  }();
  return keys;
}

// keyecho's display of a code: its tens and units digits.
std::string two_digits(int code) {
  return {static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10)};
}

// keycode's display of a code: right-aligned in three columns.
std::string right_aligned(int code) {
  std::string s = std::to_string(code);
  return std::string(3 - s.size(), ' ') + s;
}

// The row on which `text` stands, or -1.
int row_of(const PtySession& s, const std::string& text) {
  for (int r = 0; r < s.size().first; ++r) {
    if (s.row(r).find(text) != std::string::npos) return r;
  }
  return -1;
}

// The shell waits at a read before the program, so that the terminal's settings can be taken, and
// reads a line after it, which shows whether the program left anything typed behind.
std::vector<std::string> between_reads(const std::string& program) {
  return sh("read -r before; " + program + "; read -r line; echo \"next:$line\"");
}

// After the program has ended on ESC: the terminal's settings are as before, the program's last
// display is still there on `row`, and a line typed now reaches the shell whole, shown below it in
// the terminal's own colours.
void expect_handed_back(PtySession& s, const struct termios& before, int row,
                        const std::string& shown) {
  EXPECT_TRUE(e2e::same_termios(before, s.termios()))
      << "before: " << e2e::describe_termios(before)
      << "\nafter:  " << e2e::describe_termios(s.termios());
  ASSERT_TRUE(s.send("abc\r"));
  ASSERT_TRUE(s.wait_for_text("next:abc")) << s.screen_dump();
  EXPECT_EQ(s.row(row), shown) << s.screen_dump();
  EXPECT_EQ(s.row(row + 1), "abc") << s.screen_dump();  // the echo, on the line below
  const int next = row_of(s, "next:abc");
  EXPECT_EQ(next, row + 2) << s.screen_dump();
  EXPECT_TRUE(s.attrs(next, 0).fg.is_default);
  EXPECT_TRUE(s.attrs(next, 0).bg.is_default);
}

// A program that shows each key's code, as the driver below runs it over the table of keys.
struct KeyDisplay {
  const std::string& program;
  int row;                                // the row the code shows on
  bool shows_codeless;                    // whether a key without a code is shown (as 0)
  std::function<std::string(int)> shown;  // that row's text for a code
  // What else holds once a key's code is shown, `before` the row's text for the key before.
  std::function<void(const PtySession&, const std::string& shown, const std::string& before)>
      after_key;
};

// Types every key of the table (the keys without a code last, where they are not shown, so that
// the program must still be reading when the ESC comes), then ESC, which ends the program with
// the terminal handed back as it was found.
void shows_each_key_and_ends_on_esc(const KeyDisplay& p) {
  ASSERT_FALSE(table_of_keys().empty()) << "no keys read from " << KEYS_TABLE;
  PtySession s(between_reads(p.program));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  std::string last;
  for (const Key& key : table_of_keys()) {
    if (key.code == 0 && !p.shows_codeless) continue;
    SCOPED_TRACE(key.name);
    const std::string shown = p.shown(key.code);
    ASSERT_TRUE(s.send(key.bytes));
    ASSERT_TRUE(s.wait_for([&] { return s.row(p.row) == shown; })) << s.screen_dump();
    p.after_key(s, shown, last);
    last = shown;
  }
  for (const Key& key : table_of_keys()) {
    if (key.code == 0 && !p.shows_codeless) {
      ASSERT_TRUE(s.send(key.bytes)) << key.name;
    }
  }
  ASSERT_TRUE(s.send("\x1b"));
  // A lone ESC is known after 50 ms; two seconds is only an upper bound for a slow machine.
  ASSERT_TRUE(s.wait_cooked(2s)) << s.screen_dump();
  const std::string at_end = p.shows_codeless ? p.shown(27) : last;
  ASSERT_TRUE(s.wait_for([&] { return s.row(p.row) == at_end; })) << s.screen_dump();
  expect_handed_back(s, before, p.row, at_end);
}

TEST(KeyechoHost, ShowsTheCodeOfEachKeyAndEndsOnEscWithTheTerminalAsBefore) {
  shows_each_key_and_ends_on_esc(
      {kKeyecho, 1, true, [](int code) { return " " + two_digits(code); },
       [](const PtySession& s, const std::string& shown, const std::string& before) {
         EXPECT_NE(shown, before) << "the table must change the display at every key";
         EXPECT_EQ(s.cursor(), std::make_pair(1, 1));
       }});
}

TEST(KeycodeHost, ShowsTheCodeOfEachKeyPassesOverKeysWithoutOneAndEndsOnEsc) {
  shows_each_key_and_ends_on_esc(
      {kKeycode, 0, false, right_aligned,
       [](const PtySession& s, const std::string& shown, const std::string&) {
         for (int r = 1; r < 25; ++r) EXPECT_EQ(s.row(r), "") << s.screen_dump();
         EXPECT_EQ(s.cursor(), std::make_pair(0, static_cast<int>(shown.find_first_not_of(' '))));
       }});
}

TEST(KeycodeHost, EscAsTheFirstKeyLeavesTheTerminalUntouched) {
  PtySession s(sh("echo before; " + kKeycode + "; echo after"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_exit(2s)) << s.screen_dump();
  // Not cleared, and the shell's next line comes right where the cursor was.
  EXPECT_EQ(s.row(0), "before") << s.screen_dump();
  EXPECT_EQ(s.row(1), "after") << s.screen_dump();
  EXPECT_EQ(s.row(2), "") << s.screen_dump();
  EXPECT_TRUE(s.attrs(1, 0).fg.is_default);
  EXPECT_TRUE(s.attrs(1, 0).bg.is_default);
}

struct Area {
  const std::string* program;
  int rows, cols;
  int row;            // where the code of 'a' shows
  const char* shown;  // that row's text
};

// The cell shows the PC's light grey on black.
bool grey_on_black(const PtySession::Attrs& a) {
  return a.fg.is_indexed && a.fg.index == 7 && a.bg.is_indexed && a.bg.index == 0;
}

TEST(KeycodeHost, WhereTheTerminalDisambiguatesEscKeysTypedRightBehindItReachTheNextProgram) {
  PtySession s(sh(kKeycode + "; read -r line; echo \"next:$line\""));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  // The program asks for the kitty keyboard protocol's disambiguation…
  ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[>1u") != std::string::npos; }));
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(0) == " 97"; })) << s.screen_dump();
  // …and a terminal that has it sends ESC as CSI 27 u: with keys right behind it, in one write,
  // ESC still ends the program at once and none of them is taken.
  ASSERT_TRUE(s.send("\x1b[27uxyz"));
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));  // a CR typed in raw mode would not end the shell's cooked line
  ASSERT_TRUE(s.wait_for_text("next:xyz")) << s.screen_dump();
  EXPECT_EQ(s.row(0), " 97");
}

TEST(KeycodeHost, AnEscTypedBeforeTheStartEndsItWithoutWaitingForMore) {
  e2e::Options options;
  options.esc_pause = 0ms;  // the key after the ESC must come before a decoder's wait could end
  PtySession s(sh("read -r go; sleep 0.3; " + kKeycode + "; read -r line; echo \"next:$line\""),
               options);
  ASSERT_TRUE(s.wait_cooked());
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.send("a\x1b"));  // typed while the shell sleeps, queued at the terminal
  ASSERT_TRUE(s.wait_for([&] { return s.row(0) == " 97"; })) << s.screen_dump();
  // Typed after the start, right behind the queued ESC (well within a decoder's 50 ms wait for the
  // rest of a sequence): it must not make an Alt+b of it.
  ASSERT_TRUE(s.send("b"));
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("next:b")) << s.screen_dump();
  EXPECT_EQ(s.row(0), " 97") << s.screen_dump();
}

TEST(KeysHost, TheModeSetLeavesTheWholeAreaLightGreyOnBlackAndNothingBesideIt) {
  const Area cases[] = {
      {&kKeyecho, 25, 80, 1, " 97"},
      {&kKeyecho, 30, 100, 1, " 97"},
      {&kKeycode, 25, 80, 0, " 97"},
      {&kKeycode, 30, 100, 0, " 97"},
  };
  for (const Area& c : cases) {
    SCOPED_TRACE(*c.program + " on " + std::to_string(c.rows) + " x " + std::to_string(c.cols));
    e2e::Options options;
    options.rows = c.rows;
    options.cols = c.cols;
    // The terminal is full of text before the program starts.
    PtySession s(sh("yes '" + std::string(static_cast<size_t>(c.cols), 'X') + "' | head -n " +
                    std::to_string(c.rows + 5) + "; exec " + *c.program),
                 options);
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    ASSERT_TRUE(s.send("a"));
    ASSERT_TRUE(s.wait_for([&] { return s.row(c.row) == c.shown; })) << s.screen_dump();
    int faults = 0;
    for (int r = 0; r < c.rows; ++r) {
      for (int col = 0; col < c.cols; ++col) {
        const bool inside = r < 25 && col < 80;
        const bool digit = r == c.row && col < 3 && c.shown[col] != ' ';
        const std::string glyph = digit ? std::string(1, c.shown[col]) : " ";
        const PtySession::Attrs a = s.attrs(r, col);
        const bool ok = s.cell(r, col) == glyph &&
                        (inside ? grey_on_black(a) : a.fg.is_default && a.bg.is_default);
        if (!ok && ++faults <= 5)
          ADD_FAILURE() << "cell " << r << "," << col << "\n" << s.screen_dump();
      }
    }
    EXPECT_EQ(faults, 0);
  }
}

}  // namespace

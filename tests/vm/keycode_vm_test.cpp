// keycode on the virtual machine, over tables of keys: codes right-aligned in row 0, keys without
// a code. Single runs are scenarios in cases/keycode/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm_run.h"

namespace {

using vmtest::Transcript;

Transcript run(const std::string& script) {
  return vmtest::run(PROGRAM, script);
}

// Row 0 reads `shown` (the code right-aligned in columns 0 to 2), every other row is blank, and the
// display is in mode 2 with the cursor on the code's first digit.
void expect_code_alone(const Transcript& t, const std::string& shown) {
  ASSERT_EQ(t.screen.size(), 25u) << t.text;
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(t.row(r), r == 0 ? shown : "") << "row " << r << "\n" << t.text;
  }
  EXPECT_EQ(t.mode, 2);
  EXPECT_EQ(t.cursor_row, 0);
  EXPECT_EQ(t.cursor_col, static_cast<int>(shown.find_first_not_of(' ')));
}

// Both runs leave the same screen, cursor and video mode.
void expect_same_machine(const Transcript& a, const Transcript& b) {
  EXPECT_EQ(a.screen, b.screen) << a.text << "\n" << b.text;
  EXPECT_EQ(a.cursor_row, b.cursor_row);
  EXPECT_EQ(a.cursor_col, b.cursor_col);
  EXPECT_EQ(a.mode, b.mode);
}

TEST(Keycode, ShowsTheCodeRightAlignedInColumnsZeroToTwo) {
  const std::pair<int, const char*> cases[] = {
      {9, "  9"}, {13, " 13"}, {97, " 97"}, {100, "100"}, {200, "200"}, {224, "224"}, {255, "255"},
  };
  for (const auto& [code, shown] : cases) {
    SCOPED_TRACE(code);
    const Transcript t = run("key 0 code " + std::to_string(code) + "\n");
    EXPECT_EQ(t.end, "waiting for a key, none left") << t.text;
    EXPECT_TRUE(t.keys_unread.empty());
    expect_code_alone(t, shown);
  }
}

TEST(Keycode, AKeyWithoutACodeIsTakenAndChangesNothing) {
  // Each pair: a run, and the same run with keys of code 0 typed after it.
  const std::pair<const char*, const char*> cases[] = {
      {"", "key 0 f1\n"},  // not even the mode is set
      {"key 0 code 97\n", "key 0 code 97\nkey 3 f1 up alt-x ctrl-space code 0\n"},
      {"key 0 code 200\n", "key 0 code 200 del shift-tab f12\n"},
  };
  for (const auto& [plain, with_zeros] : cases) {
    SCOPED_TRACE(with_zeros);
    const Transcript a = run(plain);
    const Transcript b = run(with_zeros);
    EXPECT_EQ(b.end, "waiting for a key, none left") << b.text;
    EXPECT_TRUE(b.keys_unread.empty());
    expect_same_machine(a, b);
  }
}

}  // namespace

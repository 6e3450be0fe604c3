// keyecho on the virtual machine, over tables of keys: the two digits of each code, typed-ahead
// keys up to the ESC. Single runs are scenarios in cases/keyecho/.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm_run.h"

namespace {

using vmtest::Transcript;

Transcript run(const std::string& script) {
  return vmtest::run(PROGRAM, script);
}

// The screen holds `digits` in row 1, columns 1 and 2, and nothing else; the display is in mode 3
// with the cursor on the tens digit.
void expect_digits_alone(const Transcript& t, const std::string& digits) {
  ASSERT_EQ(t.screen.size(), 25u) << t.text;
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(t.row(r), r == 1 ? " " + digits : "") << "row " << r << "\n" << t.text;
  }
  EXPECT_EQ(t.mode, 3);
  EXPECT_EQ(t.cursor_row, 1);
  EXPECT_EQ(t.cursor_col, 1);
}

struct Shown {
  const char* keys;    // script key names
  const char* digits;  // what row 1 shows in columns 1 and 2
};

TEST(Keyecho, ShowsTheTensAndUnitsOfTheCodeAndWaitsForTheNextKey) {
  const Shown cases[] = {
      {"code 0", "00"},   {"code 8", "08"},   {"code 9", "09"}, {"code 100", "00"},
      {"code 122", "22"}, {"code 255", "55"}, {"a", "97"},      {"ctrl-c", "03"},
      {"f1", "00"},       {"é", "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Transcript t = run(std::string("key 0 ") + c.keys + "\n");
    EXPECT_EQ(t.end, "waiting for a key, none left") << t.text;
    EXPECT_TRUE(t.keys_unread.empty());
    expect_digits_alone(t, c.digits);
  }
}

struct TypedAhead {
  const char* keys;         // typed together before the start
  const char* digits;       // what the screen shows when the run stops
  bool ended;               // the program returned (at the ESC)
  std::vector<int> unread;  // the keys left in the keyboard
};

TEST(Keyecho, KeysTypedAheadAreShownInOrderUpToTheEscAndTheRestStayUnread) {
  // The same keys cut off after each one: the last key read is the one shown.
  const TypedAhead cases[] = {
      {"code 8", "08", false, {}},
      {"code 8 code 122", "22", false, {}},
      {"code 8 code 122 code 255", "55", false, {}},
      {"code 8 code 122 code 255 esc", "27", true, {}},
      {"code 8 code 122 code 255 esc x y", "27", true, {'x', 'y'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Transcript t = run(std::string("key 0 ") + c.keys + "\n");
    EXPECT_EQ(t.end, c.ended ? "the program returned" : "waiting for a key, none left") << t.text;
    EXPECT_EQ(t.keys_unread, c.unread);
    expect_digits_alone(t, c.digits);
  }
}

}  // namespace

// The console library's number parse.
#include "pc/console.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseNumber, FollowsTheRulesForSignsDigitsAndWrapAround) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // The value wraps modulo 2^32 and is read as signed: 4294967297 is 2^32 + 1, so it gives 1. A
  // second sign or a blank after the sign leaves no digits, hence 0.
  for (const Case c :
       {Case{"0", 0}, Case{"32768", 32768}, Case{"-1", -1}, Case{"+5", 5},
        Case{" \t\n\v\f\r42", 42}, Case{"12abc", 12}, Case{"abc", 0}, Case{"", 0}, Case{"-", 0},
        Case{"+-5", 0}, Case{"--5", 0}, Case{"- 5", 0}, Case{"70000", 70000},
        Case{"2147483647", 2147483647}, Case{"2147483648", INT32_MIN},
        Case{"-2147483648", INT32_MIN}, Case{"4294967296", 0}, Case{"4294967297", 1},
        Case{"1234567890123456789012345678901234567890", static_cast<int32_t>(0xCE3F0AD2u)}}) {
    // Quoted, so that the empty text and leading blanks can be seen in a failure message.
    EXPECT_EQ(pc::console::parse_number(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace

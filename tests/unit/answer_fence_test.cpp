#include "pc/keys/answer_fence.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Pushes the bytes one at a time and writes down what the fence made of them: a key's bytes as
// they were handed on, "<" where an answer began and "{…}" with the whole answer where it ended.
std::string fenced(pc::AnswerFence& fence, const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    switch (fence.push(static_cast<uint8_t>(c))) {
      case pc::AnswerFence::Took::key: out += fence.passed(); break;
      case pc::AnswerFence::Took::answer_begins: out += '<'; break;
      case pc::AnswerFence::Took::answer: break;
      case pc::AnswerFence::Took::answer_ends:
        out += "{" + std::string(fence.answer()) + "}";
        break;
    }
  }
  return out;
}

struct FenceCase {
  const char* what;
  std::string bytes;
  std::string fenced;  // as fenced() writes it
  bool holding;        // ESC or ESC [ held back at the end
  bool in_answer;      // an answer begun and not ended
};

const std::string kXtermAnswer = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

const FenceCase kCases[] = {
    {"keys without ESC pass at once", "ab\r\xc3\xa9", "ab\r\xc3\xa9", false, false},
    {"a lone ESC is held back", "\x1b", "", true, false},
    {"ESC [ is held back", "\x1b[", "", true, false},
    {"a cursor key passes whole at its third byte", "\x1b[A", "\x1b[A", false, false},
    {"Alt+x", "\x1bx", "\x1bx", false, false},
    {"an SS3 key", "\x1bOP", "\x1bOP", false, false},
    {"ESC ESC: the first passes, the second is held", "\x1b\x1b", "\x1b", true, false},
    {"ESC [ then ESC: ESC [ passes, the ESC is held", "\x1b[\x1b", "\x1b[", true, false},
    {"the kitty protocol's ESC", "\x1b[27u", "\x1b[27u", false, false},
    {"the Linux console's F1", "\x1b[[A", "\x1b[[A", false, false},
    {"a position report without a marker is the decoder's", "\x1b[12;40R", "\x1b[12;40R", false,
     false},
    {"Secondary Device Attributes are the decoder's", "\x1b[>1;10;0c", "\x1b[>1;10;0c", false,
     false},
    {"an answer alone", "\x1b[?6c", "<{\x1b[?6c}", false, false},
    {"xterm's long answer", kXtermAnswer, "<{" + kXtermAnswer + "}", false, false},
    {"ESC, then the answer: the ESC passes alone", "\x1b\x1b[?1;2c", "\x1b<{\x1b[?1;2c}", false,
     false},
    {"ESC ESC, then the answer", "\x1b\x1b\x1b[?6c", "\x1b\x1b<{\x1b[?6c}", false, false},
    {"ESC [, then the answer", "\x1b[\x1b[?6c", "\x1b[<{\x1b[?6c}", false, false},
    {"ESC O, then the answer", "\x1bO\x1b[?6c", "\x1bO<{\x1b[?6c}", false, false},
    {"half a UTF-8 character, then the answer", "\xc3\x1b[?6c", "\xc3<{\x1b[?6c}", false, false},
    {"ESC, the rest of its sequence, then the answer", "\x1b[A\x1b[?6c", "\x1b[A<{\x1b[?6c}", false,
     false},
    {"a key right after the answer", "\x1b[?6cx", "<{\x1b[?6c}x", false, false},
    {"an ESC right after the answer is held", "\x1b[?6c\x1b", "<{\x1b[?6c}", true, false},
    {"two answers in a row", "\x1b[?6c\x1b[?62;c", "<{\x1b[?6c}<{\x1b[?62;c}", false, false},
    {"half an answer", "\x1b[?64;1", "<", false, true},
    {"a DEC cursor position report", "\x1b[?2;3Rz", "<{\x1b[?2;3R}z", false, false},
    {"the kitty keyboard flags", "\x1b[?1uz", "<{\x1b[?1u}z", false, false},
    {"a DEC mode report, with an intermediate byte", "\x1b[?2004;1$yz", "<{\x1b[?2004;1$y}z", false,
     false},
    {"an answer cut by ESC: the ESC begins anew", "\x1b[?6\x1b[A", "<\x1b[A", false, false},
    {"an answer cut by a control byte, which is a key", "\x1b[?6\r", "<\r", false, false},
    {"an answer cut by a UTF-8 byte", "\x1b[?6\xc3\xa9", "<\xc3\xa9", false, false},
};

TEST(AnswerFence, KeepsAnswersApartFromKeys) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    pc::AnswerFence fence;
    EXPECT_EQ(fenced(fence, c.bytes), c.fenced);
    EXPECT_EQ(fence.holding(), c.holding);
    EXPECT_EQ(fence.in_answer(), c.in_answer);
  }
}

// Every byte of a key or an answer comes out once, in order, however the reads cut the stream.
TEST(AnswerFence, AnAnswerSplitAcrossReadsIsTakenWhole) {
  const std::string stream = "\x1b" + kXtermAnswer + "q";
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    pc::AnswerFence fence;
    std::string out = fenced(fence, stream.substr(0, cut));
    out += fenced(fence, stream.substr(cut));
    EXPECT_EQ(out, "\x1b<{" + kXtermAnswer + "}q");
  }
}

TEST(AnswerFence, TheFinalByteNamesWhatEnded) {
  pc::AnswerFence fence;
  fenced(fence, "\x1b[?6c");
  EXPECT_EQ(fence.final(), 'c');
  fenced(fence, "\x1b[?2;3R");
  EXPECT_EQ(fence.final(), 'R');
}

struct ReleaseCase {
  const char* what;
  std::string bytes;
  std::string released;
};

// At the escape deadline what is held goes on as a key's bytes, and nothing handed on before it
// comes again.
const ReleaseCase kReleases[] = {
    {"nothing held", "ab", ""},
    {"a lone ESC", "a\x1b", "\x1b"},
    {"ESC [", "\x1b[", "\x1b["},
    {"the second of ESC ESC", "\x1b\x1b", "\x1b"},
    {"the ESC after a key", "\x1bx\x1b", "\x1b"},
};

TEST(AnswerFence, ReleaseHandsOnOnlyWhatIsHeld) {
  for (const auto& c : kReleases) {
    SCOPED_TRACE(c.what);
    pc::AnswerFence fence;
    fenced(fence, c.bytes);
    EXPECT_EQ(fence.release(), c.released);
    EXPECT_FALSE(fence.holding());
    EXPECT_EQ(fenced(fence, "[?6c"), "[?6c");  // released: no answer can begin with them
  }
}

}  // namespace

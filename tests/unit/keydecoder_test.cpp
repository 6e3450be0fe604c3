#include "pc/host/keydecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Codes = std::vector<int>;

// Pushes bytes one at a time, collecting keystrokes as they complete, and ends any wait with
// force().
Codes decode(pc::KeyDecoder& d, const std::string& bytes) {
  Codes out;
  for (char c : bytes) {
    d.push(static_cast<std::uint8_t>(c));
    while (auto k = d.next()) out.push_back(*k);
  }
  if (d.pending()) {
    if (auto k = d.force()) out.push_back(*k);
    while (auto k = d.next()) out.push_back(*k);
  }
  return out;
}

struct KeyCase {
  const char* what;
  std::string bytes;
  Codes codes;
};

// What xterm sends for each kind of key, and the PC's code for it.
const KeyCase kXtermKeys[] = {
    {"letters, digits, punctuation", "aZ0~", {'a', 'Z', '0', '~'}},
    {"space", " ", {' '}},
    {"Enter", "\r", {13}},
    {"keypad Enter", "\x1bOM", {13}},
    {"Tab", "\t", {9}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as BS", "\x08", {8}},
    {"Ctrl+A, C, J, Z", "\x01\x03\x0a\x1a", {1, 3, 10, 26}},
    {"Ctrl+\\ ] ^ _", "\x1c\x1d\x1e\x1f", {28, 29, 30, 31}},
    {"Ctrl+Space", "\0"s, {0}},
    {"Escape", "\x1b", {27}},
    {"F1", "\x1bOP", {0}},
    {"F5", "\x1b[15~", {0}},
    {"F12", "\x1b[24~", {0}},
    {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0, 0, 0}},
    {"Home, End", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 0, 0, 0}},
    {"PgUp, PgDn", "\x1b[5~\x1b[6~", {0, 0}},
    {"Ins, Del", "\x1b[2~\x1b[3~", {0, 0}},
    {"Shift+Tab", "\x1b[Z", {0}},
    {"Find, Select", "\x1b[1~\x1b[4~", {0, 0}},
    {"Ctrl+Up", "\x1b[1;5A", {0}},
    {"Alt+x", "\x1bx", {0}},
    {"Alt+Escape", "\x1b\x1b", {0}},
    {"Alt+Up", "\x1b[1;3A", {0}},
    {"Alt+F1", "\x1b\x1bOP", {0}},
    {"Alt+é", "\x1b\xc3\xa9", {0}},
    {"é ü ╔", "\xc3\xa9\xc3\xbc\xe2\x95\x94", {130, 129, 201}},
    {"č and € are not in the code page", "\xc4\x8d\xe2\x82\xac", {0, 0}},
    {"CSI-u Escape", "\x1b[27u", {27}},
    {"CSI-u Ctrl+a, Ctrl+A", "\x1b[97;5u\x1b[65;5u", {1, 1}},
    {"CSI-u Ctrl+[ and Ctrl+Space", "\x1b[91;5u\x1b[32;5u", {27, 0}},
    {"CSI-u Shift+a", "\x1b[97;2u", {'A'}},
    {"CSI-u Ctrl+Enter, Ctrl+Backspace", "\x1b[13;5u\x1b[127;5u", {10, 127}},
    {"modifyOtherKeys Ctrl+a", "\x1b[27;5;97~", {1}},
    {"keys in a row", "ab\x1b[Ac\r", {'a', 'b', 0, 'c', 13}},
};

TEST(KeyDecoder, DecodesXtermKeys) {
  for (const auto& k : kXtermKeys) {
    SCOPED_TRACE(k.what);
    pc::KeyDecoder d("xterm");
    EXPECT_EQ(decode(d, k.bytes), k.codes);
    EXPECT_FALSE(d.pending());
  }
}

// Terminal reports and strings that are not keystrokes; the 'a' after each must survive alone.
const KeyCase kNotKeys[] = {
    {"unknown CSI", "\x1b[99;99qa", {'a'}},
    {"bracketed paste markers", "\x1b[200~hi\x1b[201~a", {'h', 'i', 'a'}},
    {"X10 mouse report", "\x1b[M !!a", {'a'}},
    {"SGR mouse press and release", "\x1b[<0;10;20M\x1b[<0;10;20ma", {'a'}},
    {"cursor position report", "\x1b[12;40Ra", {'a'}},
    {"DEC cursor position report", "\x1b[?2;3Ra", {'a'}},
    {"device attributes", "\x1b[?1;2ca", {'a'}},
    {"focus in and out", "\x1b[I\x1b[Oa", {'a'}},
    {"OSC ended by BEL",
     "\x1b]11;rgb:0000/0000/0000\x07"
     "a",
     {'a'}},
    {"OSC ended by ST", "\x1b]11;rgb:0000/0000/0000\x1b\\a", {'a'}},
    {"DCS ended by ST", "\x1bP1$r0m\x1b\\a", {'a'}},
};

TEST(KeyDecoder, DropsWhatIsNotAKey) {
  for (const auto& k : kNotKeys) {
    SCOPED_TRACE(k.what);
    pc::KeyDecoder d("xterm");
    EXPECT_EQ(decode(d, k.bytes), k.codes);
  }
}

TEST(KeyDecoder, LoneEscapeWaitsForForce) {
  pc::KeyDecoder d("xterm");
  EXPECT_EQ(d.wait_ms(), 50);
  d.push(0x1b);
  EXPECT_EQ(d.next(), std::nullopt);
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.force(), 27);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.next(), std::nullopt);
  EXPECT_EQ(d.force(), std::nullopt);
}

TEST(KeyDecoder, ForceKeepsEarlierKeysFirst) {
  pc::KeyDecoder d("xterm");
  for (char c : "q\x1b[1"s) d.push(static_cast<std::uint8_t>(c));
  // ESC [ 1 as it stands is Alt+[ then '1', after the 'q' that was already complete.
  Codes out;
  if (auto k = d.force()) out.push_back(*k);
  while (auto k = d.next()) out.push_back(*k);
  EXPECT_EQ(out, (Codes{'q', 0, '1'}));
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, SequenceSplitAcrossPushesIsOneKey) {
  for (const std::string& bytes : {"\x1b[1;5A"s, "\x1b[15~"s, "\xe2\x95\x94"s}) {
    SCOPED_TRACE(bytes);
    pc::KeyDecoder d("xterm");
    Codes out;
    for (char c : bytes) {
      EXPECT_EQ(d.next(), std::nullopt);
      d.push(static_cast<std::uint8_t>(c));
    }
    while (auto k = d.next()) out.push_back(*k);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_FALSE(d.pending());
  }
}

TEST(KeyDecoder, InvalidUtf8DoesNotSwallowTheNextKey) {
  for (const std::string& bytes :
       {"\xff"s + "a", "\xc3"s + "a", "\xe2\x95"s + "a", "\x80"s + "a"}) {
    SCOPED_TRACE(bytes);
    pc::KeyDecoder d("xterm");
    const Codes out = decode(d, bytes);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), 'a');
    EXPECT_LE(out.size(), 2u);  // at most one code for the garbage
  }
}

TEST(KeyDecoder, OverlongSequenceIsConsumedAndDecodingRecovers) {
  pc::KeyDecoder d("xterm");
  decode(d, "\x1b[" + std::string(1000, '1'));
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(decode(d, "b\x1b[A"), (Codes{'b', 0}));
}

// Sequences that crash libtermkey or make it read out of bounds when handed over: the decoder
// keeps them from it, and the key after each still comes out (Enter, which no sequence can take
// for its final byte).
TEST(KeyDecoder, MalformedSequencesAreKeptFromLibtermkey) {
  const std::string cases[] = {
      "\x1b[=A"s,
      "\x1b[>1Z"s,
      "\x1b[?H"s,  // private markers with a key's final byte
      "\x1b['R"s,
      "\x1b[ A"s,
      "\x1b[+\xc3R"s,                        // intermediate and non-ASCII bytes
      "\x9b*R"s,                             // a C1 CSI, which a UTF-8 terminal never sends
      "\x1b[" + std::string(22, '7') + "u",  // a number longer than any key's
      std::string(130, '\x1b') + "[1",       // a long run of ESC before a CSI
      "\x1b[;u"s,
      "\x1b[0~"s,
      "\x1b[;5~"s,  // a key by code or number with none given
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    for (const char* term : {"", "xterm", "linux"}) {
      pc::KeyDecoder d(term);
      const Codes out = decode(d, bytes + "\r");
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), 13);
      EXPECT_LE(out.size(), bytes.size() + 1);
      EXPECT_FALSE(d.pending());
    }
  }
}

class KeyDecoderTerm : public testing::TestWithParam<const char*> {};

TEST_P(KeyDecoderTerm, DecodesBasicKeys) {
  const KeyCase cases[] = {
      {"letter", "a", {'a'}},
      {"Enter", "\r", {13}},
      {"Backspace", "\x7f", {8}},
      {"Ctrl+Z", "\x1a", {26}},
      {"Escape", "\x1b", {27}},
      {"Up", "\x1b[A", {0}},
      {"F1", "\x1bOP", {0}},
      {"Del", "\x1b[3~", {0}},
      {"CSI 1~ (Home or Find)", "\x1b[1~", {0}},
      {"CSI 4~ (End or Select)", "\x1b[4~", {0}},
      {"keypad Enter", "\x1bOM", {13}},
      {"é", "\xc3\xa9", {130}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", {0, 0, 0, 0, 0}},
      {"letter after a Linux F1", "\x1b[[AA", {0, 'A'}},
      {"SGR mouse report", "\x1b[<0;1;1Ma", {'a'}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    pc::KeyDecoder d(GetParam());
    EXPECT_EQ(decode(d, k.bytes), k.codes);
  }
}

INSTANTIATE_TEST_SUITE_P(Terms, KeyDecoderTerm,
                         testing::Values(nullptr, "", "xterm", "xterm-256color", "linux", "screen",
                                         "tmux", "no-such-terminal"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           std::string name = p.param == nullptr ? "unset" : p.param;
                           if (name.empty()) name = "empty";
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(KeyDecoder, LinuxFunctionKeyWaitEndsByForce) {
  pc::KeyDecoder d("linux");
  for (char c : "\x1b[["s) d.push(static_cast<std::uint8_t>(c));
  EXPECT_EQ(d.next(), 0);
  EXPECT_TRUE(d.pending());  // its letter is still to come
  EXPECT_EQ(d.force(), std::nullopt);
  EXPECT_FALSE(d.pending());
  d.push('A');  // after the wait, a letter is a key of its own
  EXPECT_EQ(d.next(), 'A');
}

}  // namespace

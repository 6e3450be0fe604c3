#include "pc/keys/keydecoder.h"

#include <gtest/gtest.h>

#include <map>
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
    {"bracketed paste markers", "\x1b[200~hi\x1b[201~a", {'h', 'i', 'a'}},
    {"SGR mouse press and release", "\x1b[<0;10;20M\x1b[<0;10;20ma", {'a'}},
    {"cursor position report", "\x1b[12;40Ra", {'a'}},
    {"DEC cursor position report", "\x1b[?2;3Ra", {'a'}},
    {"device attributes", "\x1b[?1;2c\x1b[>1;10;0ca", {'a'}},
    {"kitty keyboard flags", "\x1b[?1ua", {'a'}},
    {"ANSI and DEC mode reports", "\x1b[4;2$y\x1b[?2004;1$ya", {'a'}},
    {"focus in and out", "\x1b[I\x1b[Oa", {'a'}},
    {"OSC ended by BEL",
     "\x1b]11;rgb:0000/0000/0000\x07"
     "a",
     {'a'}},
    {"OSC ended by ST", "\x1b]11;rgb:0000/0000/0000\x1b\\a", {'a'}},
    {"DCS ended by ST", "\x1bP1$r0m\x1b\\a", {'a'}},
    {"APC, PM and SOS", "\x1b_Gi=1;OK\x1b\\\x1b^x\x1b\\\x1bXx\x1b\\a", {'a'}},
};

TEST(KeyDecoder, DropsWhatIsNotAKey) {
  for (const auto& k : kNotKeys) {
    SCOPED_TRACE(k.what);
    pc::KeyDecoder d("xterm");
    EXPECT_EQ(decode(d, k.bytes), k.codes);
  }
}

// Sequence shapes that are keys without being common ones; the 'z' after each must survive.
const KeyCase kOtherShapes[] = {
    {"unknown CSI", "\x1b[99;99q", {0}},
    {"unknown key number", "\x1b[99~", {0}},
    {"ESC [ M, no mouse report: the bytes after it are keys", "\x1b[M !!", {0, ' ', '!', '!'}},
    {"ESC [ M with parameters", "\x1b[1;5M", {0}},
    {"urxvt Ctrl+Shift+Insert", "\x1b[2@", {0}},
    {"Alt with urxvt Shift+Delete", "\x1b\x1b[3$", {0}},
    {"Shift with the keypad", "\x1bO2p\x1bO1;2k", {'0', '+'}},
    {"Ctrl, Alt and Ctrl+Shift with the keypad", "\x1bO5p\x1bO3M\x1bO1;6j", {0, 0, 0}},
    {"Alt prefix with the keypad", "\x1b\x1bOp\x1b\x1bOM", {0, 0}},
    // ESC and the first byte of a string that nothing ends, as the Linux console, urxvt, st and
    // VTE send Alt with ] _ ^ and Shift+P, Shift+X: a key without a character, and what follows
    // keys of their own once the wait is over.
    {"Alt+]", "\x1b]", {0}},
    {"Alt+Shift+P then keys", "\x1bPab", {0, 'a', 'b'}},
    {"Alt+_", "\x1b_", {0}},
    {"Alt+^ then an arrow", "\x1b^\x1b[A", {0, 0}},
    {"Alt+Shift+X then Enter", "\x1bX\r", {0, 13}},
};

TEST(KeyDecoder, DecodesOtherShapesOfKeys) {
  for (const auto& k : kOtherShapes) {
    for (const char* term : {"", "xterm-256color", "rxvt-unicode-256color"}) {
      SCOPED_TRACE(std::string(k.what) + ", TERM=" + term);
      pc::KeyDecoder d(term);
      Codes want = k.codes;
      want.push_back('z');
      EXPECT_EQ(decode(d, k.bytes + "z"), want);
      EXPECT_FALSE(d.pending());
    }
  }
}

// A terminal, and the TERM values it sets besides the empty one, which leaves libtermkey's built-in
// decoding. st's terminfo need not be installed: an unknown TERM is fine.
struct Terminal {
  const char* name;
  std::vector<const char*> terms;
};

const Terminal kCommon{"xterm, kitty, st, alacritty, VTE", {"xterm-256color", "st-256color"}};
const Terminal kKittyDisambiguating{"kitty, disambiguating", {"xterm-256color"}};
const Terminal kUrxvt{"urxvt", {"rxvt-unicode-256color"}};
const Terminal kSt{"st", {"st-256color"}};
const Terminal kLinuxConsole{"the Linux console", {"linux"}};
const Terminal kScreen{"GNU screen", {"screen"}};

struct RealKey {
  const Terminal& terminal;
  const char* key;
  std::string bytes;
  int code;
};

// The bytes terminals send for real key presses (emulators, the Linux console, GNU screen), and the
// PC's code for each.
const RealKey kRealKeys[] = {
    {kCommon, "a", "a", 'a'},
    {kCommon, "d", "d", 'd'},
    {kCommon, "Tab", "\t", 9},
    {kCommon, "Enter", "\r", 13},
    {kCommon, "Backspace", "\x7f", 8},
    {kCommon, "Ctrl+A", "\x01", 1},
    {kCommon, "Ctrl+C", "\x03", 3},
    {kCommon, "é", "\xc3\xa9", 130},
    {kCommon, "F1", "\x1bOP", 0},
    {kCommon, "Up", "\x1b[A", 0},
    {kCommon, "Home", "\x1b[H", 0},
    {kCommon, "Delete", "\x1b[3~", 0},
    {kCommon, "Shift+Tab", "\x1b[Z", 0},
    {kCommon, "Alt+x", "\x1bx", 0},
    {kKittyDisambiguating, "Ctrl+A", "\x1b[97;5u", 1},
    {kKittyDisambiguating, "Ctrl+C", "\x1b[99;5u", 3},
    {kKittyDisambiguating, "F1", "\x1b[P", 0},
    {kKittyDisambiguating, "Shift+Tab", "\x1b[9;2u", 0},
    {kKittyDisambiguating, "Alt+x", "\x1b[120;3u", 0},
    {kKittyDisambiguating, "Escape", "\x1b[27u", 27},
    {kUrxvt, "F1", "\x1b[11~", 0},
    {kUrxvt, "Home", "\x1b[7~", 0},
    {kUrxvt, "Shift+Up", "\x1b[a", 0},
    {kUrxvt, "Ctrl+Left", "\x1bOd", 0},
    {kUrxvt, "Ctrl+Up", "\x1bOa", 0},
    {kUrxvt, "Shift+Delete", "\x1b[3$", 0},
    {kUrxvt, "Ctrl+Delete", "\x1b[3^", 0},
    {kUrxvt, "Alt+Up", "\x1b\x1b[A", 0},
    {kSt, "Delete", "\x1b[P", 0},
    {kSt, "Shift+Delete", "\x1b[2K", 0},
    {kSt, "Ctrl+Delete", "\x1b[M", 0},
    {kLinuxConsole, "F1", "\x1b[[A", 0},
    {kLinuxConsole, "F2", "\x1b[[B", 0},
    {kLinuxConsole, "F3", "\x1b[[C", 0},
    {kLinuxConsole, "F4", "\x1b[[D", 0},
    {kLinuxConsole, "F5", "\x1b[[E", 0},
    {kLinuxConsole, "F6", "\x1b[17~", 0},
    {kLinuxConsole, "F7", "\x1b[18~", 0},
    {kLinuxConsole, "F8", "\x1b[19~", 0},
    {kLinuxConsole, "F9", "\x1b[20~", 0},
    {kLinuxConsole, "F10", "\x1b[21~", 0},
    {kLinuxConsole, "F11", "\x1b[23~", 0},
    {kLinuxConsole, "F12", "\x1b[24~", 0},
    {kLinuxConsole, "Home", "\x1b[1~", 0},
    {kLinuxConsole, "Insert", "\x1b[2~", 0},
    {kLinuxConsole, "Delete", "\x1b[3~", 0},
    {kLinuxConsole, "End", "\x1b[4~", 0},
    {kLinuxConsole, "PgUp", "\x1b[5~", 0},
    {kLinuxConsole, "PgDn", "\x1b[6~", 0},
    {kLinuxConsole, "keypad 5", "\x1b[G", 0},
    {kLinuxConsole, "Pause", "\x1b[P", 0},
    {kLinuxConsole, "Shift+F3 (F13)", "\x1b[25~", 0},
    {kLinuxConsole, "Shift+F4 (F14)", "\x1b[26~", 0},
    {kLinuxConsole, "Shift+F5 (F15)", "\x1b[28~", 0},
    {kLinuxConsole, "Shift+F6 (F16)", "\x1b[29~", 0},
    {kLinuxConsole, "Shift+F7 (F17)", "\x1b[31~", 0},
    {kLinuxConsole, "Shift+F8 (F18)", "\x1b[32~", 0},
    {kLinuxConsole, "Shift+F9 (F19)", "\x1b[33~", 0},
    {kLinuxConsole, "Shift+F10 (F20)", "\x1b[34~", 0},
    {kLinuxConsole, "Alt+x", "\x1bx", 0},
    {kScreen, "F1", "\x1bOP", 0},
    {kScreen, "F2", "\x1bOQ", 0},
    {kScreen, "F3", "\x1bOR", 0},
    {kScreen, "F4", "\x1bOS", 0},
    {kScreen, "F5", "\x1b[15~", 0},
    {kScreen, "F6", "\x1b[17~", 0},
    {kScreen, "F7", "\x1b[18~", 0},
    {kScreen, "F8", "\x1b[19~", 0},
    {kScreen, "F9", "\x1b[20~", 0},
    {kScreen, "F10", "\x1b[21~", 0},
    {kScreen, "F11", "\x1b[23~", 0},
    {kScreen, "F12", "\x1b[24~", 0},
    {kScreen, "Home", "\x1b[1~", 0},
    {kScreen, "End", "\x1b[4~", 0},
};

TEST(KeyDecoder, DecodesWhatRealTerminalsSend) {
  for (const auto& k : kRealKeys) {
    std::vector<const char*> terms = k.terminal.terms;
    terms.push_back("");
    for (const char* term : terms) {
      SCOPED_TRACE(std::string(k.terminal.name) + " " + k.key + ", TERM=" + term);
      pc::KeyDecoder d(term);
      EXPECT_EQ(decode(d, k.bytes + "z"), (Codes{k.code, 'z'}));
      EXPECT_FALSE(d.pending());
    }
  }
}

// Every SS3 final byte makes one key, never the letter itself: the keypad's characters in
// application mode, and no character for the rest.
TEST(KeyDecoder, EverySs3FinalByteIsOneKey) {
  const std::map<char, int> keypad = {
      {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'},
      {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'}, {'j', '*'}, {'k', '+'},
      {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'M', 13},  {'X', '='},
  };
  for (int final = 0x40; final <= 0x7E; ++final) {
    const auto found = keypad.find(static_cast<char>(final));
    const int code = found == keypad.end() ? 0 : found->second;
    for (const char* term : {"", "xterm-256color", "rxvt-unicode-256color", "linux"}) {
      SCOPED_TRACE(testing::Message() << "ESC O " << static_cast<char>(final) << ", TERM=" << term);
      pc::KeyDecoder d(term);
      EXPECT_EQ(decode(d, "\x1bO"s + static_cast<char>(final) + "z"), (Codes{code, 'z'}));
      EXPECT_FALSE(d.pending());
    }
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

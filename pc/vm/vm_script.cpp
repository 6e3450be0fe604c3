/*
 * Turns the text of a run script into a filled Script, or into one message that names the line at
 * fault. Each line is cut into tokens, a trailing call number is taken off its end, and the first
 * word left decides how the rest is read and which fields it sets. Lines are not independent: the
 * order of calls, ticks and keys is checked against what earlier lines left in the Script, so they
 * must be parsed in file order into a fresh one. The first fault ends the parse, with the settings
 * of the lines before it already stored.
 */
#include "pc/vm/vm_script.h"

#include <charconv>
#include <cstdio>

#include "pc/devices/cp437.h"

namespace pc {
namespace {

// The quoted flag keeps text apart from keywords: a quoted "at" or "eof" is never taken for the
// word.
struct Token {
  std::string text;
  bool quoted = false;
};

bool is_space(char c) {
  // CR counts as blank, so a line that ends in CR LF reads the same as one that ends in LF.
  return c == ' ' || c == '\t' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words and "quoted strings" with C escapes (\n \r \t \e \\ \" \xHH).
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    // A # opens a comment only where a token could start; inside a word or a string it is an
    // ordinary character.
    if (line[i] == '#') break;
    Token t;
    if (line[i] != '"') {
      while (i < line.size() && !is_space(line[i])) t.text += line[i++];
      out.push_back(t);
      continue;
    }
    t.quoted = true;
    ++i;
    for (;;) {
      if (i >= line.size()) {
        error = "unterminated string";
        return false;
      }
      const char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        t.text += c;
        continue;
      }
      if (i >= line.size()) {
        error = "unterminated string";
        return false;
      }
      const char e = line[i++];
      switch (e) {
        case 'n': t.text += '\n'; break;
        case 'r': t.text += '\r'; break;
        case 't': t.text += '\t'; break;
        case 'e': t.text += '\x1b'; break;
        case '\\': t.text += '\\'; break;
        case '"': t.text += '"'; break;
        case 'x': {
          // Each digit is read only if the line still has it. Exactly two are taken: \x41 gives 4
          // * 16 + 1 = 65, and in \x414 the last 4 is a character of its own.
          const int hi = i < line.size() ? hex_digit(line[i]) : -1;
          const int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
          if (hi < 0 || lo < 0) {
            error = "\\x needs two hexadecimal digits";
            return false;
          }
          t.text += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        default: error = std::string("unknown escape \\") + e; return false;
      }
    }
    out.push_back(t);
  }
  return true;
}

// A whole number in decimal or, after 0x, hexadecimal.
bool parse_number(std::string_view s, uint64_t& value) {
  int base = 10;
  // A bare "0x" is too short for the prefix, so it is read as decimal and fails at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // Both tests are needed: the error code catches overflow and a missing digit, the end pointer
  // catches trailing characters, as in 12a. There value already holds 12, so callers may use it
  // only after true.
  return ec == std::errc() && end == s.data() + s.size();
}

// Decodes one UTF-8 character that makes up all of s; -1 if s is not exactly one.
long one_character(std::string_view s) {
  if (s.empty()) return -1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The top bits of the first byte give the length; 0 stands for a byte that cannot begin a
  // character.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || s.size() != len) return -1;
  // The mask drops the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3 A9
  // starts as 3, then 3 << 6 | 0x29 gives 0xE9.
  long c = len == 1 ? b0 : b0 & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 2) return -1;
    c = c << 6 | (b & 0x3F);
  }
  return c;
}

bool parse_clock(std::string_view s, Script& script) {
  int h = 0, m = 0, sec = 0, ms = -1;
  char extra = 0;
  const std::string text(s);
  const int fields = std::sscanf(text.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &sec, &ms, &extra);
  if (fields != 3 && fields != 4) return false;
  // A point with no digits after it also yields three fields, so it has to be refused here.
  if (fields == 3 && text.find('.') != std::string::npos) return false;
  if (fields == 4 && text.size() != 12) return false;  // milliseconds as three digits
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  script.hours = h;
  script.minutes = m;
  script.seconds = sec;
  // -1 records that no milliseconds were given; the virtual machine then starts at .000 and
  // reports them as unknown.
  script.millis = fields == 4 ? ms : -1;
  return true;
}

// Takes a trailing "at CALL" off a line of a recorded run: the call, or 0 where there is none.
// False where it is malformed or the calls go back.
bool take_call(std::vector<Token>& t, Script& script, uint64_t& call, std::string& error) {
  call = 0;
  const size_t n = t.size();
  // At least one word must stand before "at", so t[0] still exists after the resize below.
  if (n < 3 || t[n - 2].quoted || t[n - 2].text != "at") return true;
  // Call 0 is refused because 0 means "no call" to the code that follows. The comma expression
  // stores the message and then returns false.
  if (!parse_number(t[n - 1].text, call) || call == 0)
    return error = "at wants a call number", false;
  // Equal calls pass, so several lines may give inputs to the same call.
  if (call < script.last_call) return error = "calls must come in order", false;
  // Keys of a recorded run fall due by call, not by tick. A key stored earlier without one would
  // hold call 0 and be due at once.
  if (!script.recorded && !script.keys.empty())
    return error = "a recorded run gives every key the call it came in", false;
  script.last_call = call;
  // One line with a call makes the whole script a recording, whatever its first word.
  script.recorded = true;
  t.resize(n - 2);
  return true;
}

// Needs at least one token. The tokens come by value because take_call shortens them, so the
// counts below leave out "at CALL".
bool parse_line(std::vector<Token> t, Script& script, std::string& error) {
  uint64_t call = 0;
  if (!take_call(t, script, call, error)) return false;
  const std::string& word = t[0].text;
  const size_t n = t.size();
  uint64_t value = 0;
  if (word == "clock") {
    if (n != 2 || !parse_clock(t[1].text, script)) return error = "clock wants hh:mm:ss", false;
  } else if (word == "rtc") {
    if (n != 4) return error = "rtc wants three bytes", false;
    uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
      if (!parse_number(t[static_cast<size_t>(i) + 1].text, value) || value > 0xFF)
        return error = "rtc wants three bytes", false;
      bytes[i] = static_cast<uint8_t>(value);
    }
    // With a call the bytes are a reading in force from that call on; without one they hold for
    // the whole run, until such a reading replaces them.
    if (call != 0) {
      script.rtc.push_back(ScriptRtc{{bytes[0], bytes[1], bytes[2]}, call});
    } else {
      for (int i = 0; i < 3; ++i) script.rtc_bytes[i] = bytes[i];
      script.rtc_fixed = true;
    }
  } else if (word == "ticks") {
    if (n != 2 || call == 0 || !parse_number(t[1].text, value))
      return error = "ticks wants a number of ticks and at a call", false;
    if (!script.ticks.empty() && value < script.ticks.back().tick)
      return error = "ticks must not go back", false;
    script.ticks.push_back(ScriptTicks{value, call});
  } else if (word == "end") {
    // end ticks N [signal S | no-keyboard | lost-terminal] at CALL
    const std::string how = n == 4 ? t[3].text : "";
    // Three words are a plain end, four add no-keyboard or lost-terminal, five add a signal from 1
    // to 64.
    if (call == 0 || n < 3 || n > 5 || t[1].text != "ticks" ||
        !parse_number(t[2].text, script.end_tick) ||
        (n == 4 && how != "no-keyboard" && how != "lost-terminal") ||
        (n == 5 &&
         (t[3].text != "signal" || !parse_number(t[4].text, value) || value == 0 || value > 64)))
      return error = "end wants at a call, ticks and maybe how it ended", false;
    script.has_end = true;
    script.end_call = call;
    // The order of the cases matters: once five words and no-keyboard are ruled out, four words
    // can only mean lost-terminal.
    script.end_reason = n == 5               ? EndReason::signal
                        : how == "no-keyboard" ? EndReason::no_keyboard
                        : n == 4               ? EndReason::lost_terminal
                                               : EndReason::returned;
    script.end_signal = n == 5 ? static_cast<int>(value) : 0;
  } else if (word == "tickcount") {
    if (n != 2 || !parse_number(t[1].text, value) || value >= 0x1800B0)
      return error = "tickcount wants the ticks since midnight", false;
    script.tick_count = static_cast<uint32_t>(value);
    script.tick_count_set = true;
  } else if (word == "count") {
    if (n != 2 || !parse_number(t[1].text, value) || value > 65536)
      return error = "count wants 0 to 65536", false;
    // As on the 8253, a count of 0 stands for the full 65536, which gives about 18.2 ticks a
    // second.
    script.count = value == 0 ? 65536 : static_cast<uint32_t>(value);
  } else if (word == "stdout") {
    if (n != 2 || (t[1].text != "console" && t[1].text != "file"))
      return error = "stdout wants console or file", false;
    script.stdout_console = t[1].text == "console";
  } else if (word == "stdin") {
    if (n == 2 && t[1].text == "console") {
      script.stdin_console = true;
    } else if (n == 2 && t[1].text == "empty") {
      script.stdin_console = false;
      script.stdin_text.clear();
    } else if (n == 3 && t[1].text == "text" && t[2].quoted) {
      script.stdin_console = false;
      script.stdin_text = t[2].text;
    } else {
      return error = "stdin wants console, empty or text \"...\"", false;
    }
  } else if (word == "limit") {
    if (n != 2 || !parse_number(t[1].text, value))
      return error = "limit wants a number of ticks", false;
    script.limit = value;
  } else if (word == "key" || word == "type") {
    if (script.recorded && call == 0)
      return error = "a recorded run gives every key the call it came in", false;
    uint64_t tick = 0;
    if (n < 3 || !parse_number(t[1].text, tick))
      return error = word + " wants a tick and keys", false;
    // Only the front of the key queue is tested for being due, so an earlier tick behind a later
    // one would be held up. Equal ticks keep their file order.
    if (!script.keys.empty() && tick < script.keys.back().tick)
      return error = "keys must come in the order of their ticks", false;
    if (word == "type") {
      if (n != 3 || !t[2].quoted) return error = "type wants one \"string\"", false;
      // The bytes go in as they stand, without the conversion from UTF-8 that a key name gets, and
      // all share one tick and call.
      for (char c : t[2].text) script.keys.push_back({tick, static_cast<uint8_t>(c), call});
      return true;
    }
    for (size_t i = 2; i < n; ++i) {
      if (!t[i].quoted && (t[i].text == "waiting" || t[i].text == "eof")) {
        if (n != 3) return error = t[i].text + " stands alone in its line", false;
        if (call == 0) return error = t[i].text + " belongs to a recorded run", false;
        script.keys.push_back(
            {tick, 0, call, t[i].text == "waiting" ? KeyKind::waiting : KeyKind::eof});
        continue;
      }
      int code = -1;
      // "code" uses up the next token too. The step past it also means that a bad number, such as
      // 300, is what the message names.
      if (t[i].text == "code" && i + 1 < n) {
        if (parse_number(t[i + 1].text, value) && value <= 0xFF) code = static_cast<int>(value);
        ++i;
      } else if (!t[i].quoted) {
        code = key_code(t[i].text);
      }
      if (code < 0) return error = "not a key: " + t[i].text, false;
      script.keys.push_back({tick, static_cast<uint8_t>(code), call});
    }
  } else {
    return error = "unknown word: " + word, false;
  }
  return true;
}

}  // namespace

// Gives the character code of a key name, 0 for a key that has no character, and -1 for a name
// that is no key. Longer names are tried first and a single character last, so "f" alone is the
// letter while "f1" is a function key.
int key_code(std::string_view name) {
  struct Named {
    std::string_view name;
    int code;
  };
  static constexpr Named kNamed[] = {
      {"esc", 27},    {"enter", 13},     {"tab", 9},       {"backspace", 8}, {"space", 32},
      {"ctrl-[", 27}, {"ctrl-\\", 28},   {"ctrl-]", 29},   {"ctrl-^", 30},   {"ctrl-_", 31},
      {"ctrl-@", 0},  {"ctrl-space", 0}, {"up", 0},        {"down", 0},      {"left", 0},
      {"right", 0},   {"home", 0},       {"end", 0},       {"pgup", 0},      {"pgdn", 0},
      {"ins", 0},     {"del", 0},        {"shift-tab", 0},
  };
  for (const auto& k : kNamed) {
    if (k.name == name) return k.code;
  }
  // Counts from the letter: ctrl-a is 1, ctrl-c is 3, ctrl-z is 26. Capitals do not match.
  if (name.size() == 6 && name.substr(0, 5) == "ctrl-" && name[5] >= 'a' && name[5] <= 'z')
    return name[5] - 'a' + 1;
  if (name.size() > 4 && name.substr(0, 4) == "alt-")
    return 0;  // Alt combinations have no character
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    uint64_t n = 0;
    if (parse_number(name.substr(1), n) && n >= 1 && n <= 12) return 0;
  }
  const long c = one_character(name);
  if (c < 0) return -1;
  return cp437::from_unicode(static_cast<char32_t>(c));
}

bool parse_script(std::string_view text, Script& script, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline takes all that is left; otherwise the newline goes too, so
    // that the loop always moves on.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    std::vector<Token> tokens;
    std::string fault;
    // Blank and comment lines yield no tokens and must not reach parse_line, which reads t[0];
    // they still count towards the line number.
    if (!tokenize(line, tokens, fault) || (!tokens.empty() && !parse_line(tokens, script, fault))) {
      error = "line " + std::to_string(number) + ": " + fault;
      return false;
    }
  }
  return true;
}

}  // namespace pc

#include "pc/script/vm_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "pc/devices/cp437.h"
#include "pc/devices/timer.h"
#include "pc/posix/unique_fd.h"
#include "pc/script/c_quote.h"
#include "pc/script/handle_words.h"
#include "pc/script/key_names.h"

namespace pc {
namespace {

// At most about 40 characters of `bytes` as a C string literal, every byte that is not printable
// ASCII escaped, and "..." after it where it was cut: what an error quotes of a script.
std::string excerpt(std::string_view bytes) {
  constexpr size_t kMaxChars = 40;
  const size_t fit = c_escaped_fit(bytes, kMaxChars);
  std::string text = "\"";
  append_c_escaped(text, bytes.substr(0, fit));
  return text + (fit < bytes.size() ? "\"..." : "\"");
}

struct Token {
  std::string text;
  bool quoted = false;
  std::vector<bool> escaped;  // of a quoted string: which bytes of text an escape gave
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line into words and "quoted strings" with C escapes (\n \r \t \e \\ \" \xHH), each
// escape one byte.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < line.size()) {
    if (is_space(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token t;
    if (line[i] != '"') {
      while (i < line.size() && !is_space(line[i])) t.text += line[i++];
      out.push_back(t);
      continue;
    }
    t.quoted = true;
    const auto put = [&t](char byte, bool escaped) {
      t.text += byte;
      t.escaped.push_back(escaped);
    };
    ++i;
    for (;;) {
      if (i >= line.size()) {
        error = "unterminated string";
        return false;
      }
      const char c = line[i++];
      if (c == '"') break;
      if (c != '\\') {
        put(c, false);
        continue;
      }
      if (i >= line.size()) {
        error = "unterminated string";
        return false;
      }
      const char e = line[i++];
      if (const int byte = c_escaped_byte(e); byte >= 0) {
        put(static_cast<char>(byte), true);
        continue;
      }
      switch (e) {
        case 'x': {
          const int hi = i < line.size() ? hex_digit(line[i]) : -1;
          const int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
          if (hi < 0 || lo < 0) {
            error = "\\x needs two hexadecimal digits";
            return false;
          }
          put(static_cast<char>(hi * 16 + lo), true);
          i += 2;
          break;
        }
        default: error = "unknown escape " + excerpt(std::string("\\") + e); return false;
      }
    }
    out.push_back(t);
  }
  return true;
}

// A whole number in decimal or, after 0x, hexadecimal.
bool parse_number(std::string_view s, uint64_t& value) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// The length of the UTF-8 character that byte b0 begins: 1 to 4, or 0 where it begins none.
size_t utf8_length(unsigned char b0) {
  return b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
}

// Decodes one UTF-8 character that makes up all of s; -1 if s is not exactly one (an overlong
// form, a surrogate and a value past U+10FFFF are none).
long one_character(std::string_view s) {
  if (s.empty()) return -1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  const size_t len = utf8_length(b0);
  if (len == 0 || s.size() != len) return -1;
  long c = len == 1 ? b0 : b0 & (0x3F >> (len - 1));
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 2) return -1;
    c = c << 6 | (b & 0x3F);
  }
  constexpr long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // the least value of each length
  if (c < kLeast[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
  return c;
}

bool parse_clock(std::string_view s, Script& script) {
  int h = 0, m = 0, sec = 0, ms = -1;
  char extra = 0;
  const std::string text(s);
  const int fields = std::sscanf(text.c_str(), "%2d:%2d:%2d.%3d%c", &h, &m, &sec, &ms, &extra);
  if (fields != 3 && fields != 4) return false;
  if (fields == 3 && text.find('.') != std::string::npos) return false;
  if (fields == 4 && text.size() != 12) return false;  // milliseconds as three digits
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  script.hours = h;
  script.minutes = m;
  script.seconds = sec;
  script.millis = fields == 4 ? ms : -1;
  return true;
}

// A line of a script split into its words, the keyword first, with the call a recorded run gives
// it ("at CALL") taken off.
struct Line {
  std::vector<Token> words;
  uint64_t call = 0;  // 0 where the line has none

  size_t size() const { return words.size(); }
  const std::string& operator[](size_t i) const { return words[i].text; }
};

bool fault(std::string& error, std::string why) {
  error = std::move(why);
  return false;
}

// Takes a trailing "at CALL" off a line of a recorded run. False where it is malformed, the calls
// go back, or it comes after the run's end.
bool take_call(Line& line, Script& script, std::string& error) {
  std::vector<Token>& t = line.words;
  const size_t n = t.size();
  if (n < 3 || t[n - 2].quoted || t[n - 2].text != "at") return true;
  if (!parse_number(t[n - 1].text, line.call) || line.call == 0)
    return fault(error, "at wants a call number");
  if (line.call < script.last_call) return fault(error, "calls must come in order");
  if (script.has_end)
    return fault(error, t[0].text == "end" ? "a recorded run ends once" : "the end must come last");
  if (!script.recorded && !script.keys.empty())
    return fault(error, "a recorded run gives every key the call it came in");
  script.last_call = line.call;
  script.recorded = true;
  t.resize(n - 2);
  return true;
}

// The ticks that have passed by the lines read so far: the most that a ticks, key or type line gave
// (each kind comes in the order of its ticks, so the last of each).
uint64_t ticks_passed(const Script& script) {
  return std::max(script.ticks.empty() ? uint64_t{0} : script.ticks.back().tick,
                  script.keys.empty() ? uint64_t{0} : script.keys.back().tick);
}

// The readers of the lines, one per keyword. Each takes a line whose keyword is its own.

bool read_clock(const Line& line, Script& script, std::string& error) {
  if (line.size() != 2 || !parse_clock(line[1], script))
    return fault(error, "clock wants hh:mm:ss");
  return true;
}

// rtc B B B: the real-time clock's bytes, fixed; in a recorded run, what it reads from a call on.
bool read_rtc(const Line& line, Script& script, std::string& error) {
  if (line.size() != 4) return fault(error, "rtc wants three bytes");
  ScriptRtc rtc{{0, 0, 0}, line.call};
  for (size_t i = 0; i < 3; ++i) {
    uint64_t value = 0;
    if (!parse_number(line[i + 1], value) || value > 0xFF)
      return fault(error, "rtc wants three bytes");
    rtc.bytes[i] = static_cast<uint8_t>(value);
  }
  if (line.call != 0) {
    script.rtc.push_back(rtc);
  } else {
    std::copy(std::begin(rtc.bytes), std::end(rtc.bytes), script.rtc_bytes);
    script.rtc_fixed = true;
  }
  return true;
}

bool read_ticks(const Line& line, Script& script, std::string& error) {
  uint64_t tick = 0;
  if (line.size() != 2 || line.call == 0 || !parse_number(line[1], tick))
    return fault(error, "ticks wants a number of ticks and at a call");
  if (tick < ticks_passed(script)) return fault(error, "ticks must not go back");
  script.ticks.push_back(ScriptTicks{tick, line.call});
  return true;
}

// end ticks N [signal S | no-keyboard | lost-terminal] at CALL, in the words of
// pc/machine/run_end.h
bool read_end(const Line& line, Script& script, std::string& error) {
  const size_t n = line.size();
  EndReason how = EndReason::returned;
  uint64_t signal = 0;
  bool good = line.call != 0 && n >= 3 && n <= 5 && line[1] == "ticks" &&
              parse_number(line[2], script.end_tick);
  if (good && n > 3) {
    const std::optional<EndReason> named = recorded_reason(line[3]);
    how = named.value_or(EndReason::returned);
    const bool with_signal = how == EndReason::signal;
    good = named && n == (with_signal ? 5u : 4u) &&
           (!with_signal || (parse_number(line[4], signal) && signal != 0));
  }
  if (!good) return fault(error, "end wants at a call, ticks and maybe how it ended");
  // Only a signal the host acts on ends a run that it recorded: no recording ends by SIGKILL.
  if (how == EndReason::signal && (signal > 64 || !host_ends_by(static_cast<int>(signal))))
    return fault(error, "no run on the host ends by signal " + std::to_string(signal));
  if (script.end_tick < ticks_passed(script)) return fault(error, "end ticks must not go back");
  script.has_end = true;
  script.end_call = line.call;
  script.end_reason = how;
  script.end_signal = static_cast<int>(signal);
  return true;
}

bool read_tickcount(const Line& line, Script& script, std::string& error) {
  uint64_t ticks = 0;
  if (line.size() != 2 || !parse_number(line[1], ticks) || ticks >= kTicksPerDay)
    return fault(error, "tickcount wants the ticks since midnight");
  script.tick_count = static_cast<uint32_t>(ticks);
  script.tick_count_set = true;
  return true;
}

bool read_count(const Line& line, Script& script, std::string& error) {
  uint64_t count = 0;
  if (line.size() != 2 || !parse_number(line[1], count) || count > kStandardCount)
    return fault(error, "count wants 0 to " + std::to_string(kStandardCount));
  script.count = count == 0 ? kStandardCount : static_cast<uint32_t>(count);
  return true;
}

bool read_stdout(const Line& line, Script& script, std::string& error) {
  const std::optional<bool> console = line.size() == 2 ? read_handle_word(line[1]) : std::nullopt;
  if (!console) return fault(error, "stdout wants console or file");
  script.stdout_console = *console;
  return true;
}

// stdin console | empty | text "…" | more "…": a text is all that redirected input holds; more is
// what it holds after the text the lines before gave, as a recording writes each read.
bool read_stdin(const Line& line, Script& script, std::string& error) {
  const std::optional<RecordedStdin> kind =
      line.size() >= 2 ? read_stdin_word(line[1]) : std::nullopt;
  const bool with_text = kind == RecordedStdin::text || kind == RecordedStdin::more;
  const size_t words = with_text ? 3 : 2;
  if (!kind || line.size() != words || (with_text && !line.words[2].quoted))
    return fault(error, "stdin wants console, empty, text \"...\" or more \"...\"");
  script.stdin_console = *kind == RecordedStdin::console;
  if (*kind == RecordedStdin::more) {
    script.stdin_text += line[2];
  } else {
    script.stdin_text = with_text ? line[2] : "";
  }
  return true;
}

bool read_limit(const Line& line, Script& script, std::string& error) {
  if (line.size() != 2 || !parse_number(line[1], script.limit))
    return fault(error, "limit wants a number of ticks");
  return true;
}

// The tick that a key or type line gives its keys, after the checks both make.
bool key_tick(const Line& line, Script& script, uint64_t& tick, std::string& error) {
  if (script.recorded && line.call == 0)
    return fault(error, "a recorded run gives every key the call it came in");
  if (line.size() < 3 || !parse_number(line[1], tick))
    return fault(error, line[0] + " wants a tick and keys");
  if (!script.keys.empty() && tick < script.keys.back().tick)
    return fault(error, "keys must come in the order of their ticks");
  if (tick < ticks_passed(script))
    return fault(error, "keys must not come at a tick already passed");
  return true;
}

// key TICK NAME… : keystrokes by name or code; in a recorded run also input waiting or its end.
bool read_key(const Line& line, Script& script, std::string& error) {
  uint64_t tick = 0;
  if (!key_tick(line, script, tick, error)) return false;
  const size_t n = line.size();
  for (size_t i = 2; i < n; ++i) {
    const Token& word = line.words[i];
    if (!word.quoted && (word.text == "waiting" || word.text == "eof")) {
      if (n != 3) return fault(error, word.text + " stands alone in its line");
      if (line.call == 0) return fault(error, word.text + " belongs to a recorded run");
      script.keys.push_back(
          {tick, 0, line.call, word.text == "waiting" ? KeyKind::waiting : KeyKind::eof});
      continue;
    }
    int code = -1;
    if (word.text == "code" && i + 1 < n) {
      uint64_t value = 0;
      if (parse_number(line[i + 1], value) && value <= 0xFF) code = static_cast<int>(value);
      ++i;
    } else if (!word.quoted) {
      code = key_code(word.text);
    }
    if (code < 0) return fault(error, "not a key: " + excerpt(line[i]));
    script.keys.push_back({tick, static_cast<uint8_t>(code), line.call});
  }
  return true;
}

// The code of the keystroke that begins at byte i of a type string, with i moved past it: a byte
// that an escape gave, or an ASCII byte, as it is; a UTF-8 character its code page 437 code, or 0
// where the code page has none. -1 where the bytes there are not a UTF-8 character; `bad` is then
// how many of them to quote.
int typed_code(const Token& word, size_t& i, size_t& bad) {
  const std::string& s = word.text;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (word.escaped[i] || b0 < 0x80) {
    ++i;
    return b0;
  }
  // The character's bytes as they are in the script: an escape ends it.
  const size_t len = std::max<size_t>(utf8_length(b0), 1);
  size_t got = 1;
  while (got < len && i + got < s.size() && !word.escaped[i + got]) ++got;
  const long c = one_character(std::string_view(s).substr(i, got));
  if (c < 0) {
    bad = got;
    return -1;
  }
  i += got;
  const int code = cp437::from_unicode(static_cast<char32_t>(c));
  return code < 0 ? 0 : code;
}

// type TICK "text": one keystroke per character, or per byte that an escape gives.
bool read_type(const Line& line, Script& script, std::string& error) {
  uint64_t tick = 0;
  if (!key_tick(line, script, tick, error)) return false;
  if (line.size() != 3 || !line.words[2].quoted) return fault(error, "type wants one \"string\"");
  const Token& word = line.words[2];
  for (size_t i = 0; i < word.text.size();) {
    size_t bad = 0;
    const int code = typed_code(word, i, bad);
    if (code < 0)
      return fault(error, "not a UTF-8 character: " + excerpt(word.text.substr(i, bad)));
    script.keys.push_back({tick, static_cast<uint8_t>(code), line.call});
  }
  return true;
}

// program NAME [ARG …]: the program the script is for and its arguments, as a recording names them.
bool read_program(const Line& line, Script& script, std::string& error) {
  if (line.size() < 2 || line.words[1].quoted || line.call != 0 || !script.program.empty())
    return fault(error, "program wants the program's name and its arguments, once");
  script.program = line[1];
  script.arguments.clear();
  for (size_t i = 2; i < line.size(); ++i) script.arguments.push_back(line[i]);
  return true;
}

struct Keyword {
  std::string_view word;
  bool (*read)(const Line&, Script&, std::string&);
};

constexpr Keyword kKeywords[] = {
    {"clock", read_clock},   {"rtc", read_rtc},
    {"count", read_count},   {"tickcount", read_tickcount},
    {"stdout", read_stdout}, {"stdin", read_stdin},
    {"key", read_key},       {"type", read_type},
    {"limit", read_limit},   {"ticks", read_ticks},
    {"end", read_end},       {"program", read_program},
};

// Reads one line that has words.
bool parse_line(Line line, Script& script, std::string& error) {
  if (!take_call(line, script, error)) return false;
  for (const Keyword& k : kKeywords) {
    if (k.word == line[0]) return k.read(line, script, error);
  }
  return fault(error, "unknown word: " + excerpt(line[0]));
}

// Takes a script's text piece by piece, as it is read, and reads each line as it is completed,
// within the bounds of a script.
class Reader {
 public:
  explicit Reader(Script& script) : script_(script) {}

  bool take(std::string_view bytes, std::string& error) {
    // Only what fits the bound is read: a fault past it is the fault of the line it comes in.
    const bool past_bound = bytes.size() > kScriptMaxBytes - size_;
    if (past_bound) bytes = bytes.substr(0, kScriptMaxBytes - size_);
    size_ += bytes.size();
    while (!bytes.empty()) {
      const size_t end = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, end);
      if (partial_.size() + piece.size() > kScriptMaxLineBytes) {
        return at_line(error, "longer than " + std::to_string(kScriptMaxLineBytes) + " bytes: " +
                                  excerpt(partial_.empty() ? piece : std::string_view(partial_)));
      }
      if (end == std::string_view::npos) {
        partial_.append(piece);
        break;
      }
      if (!line_done(partial_.empty() ? piece : std::string_view(partial_.append(piece)), error))
        return false;
      bytes.remove_prefix(end + 1);
    }
    if (past_bound)
      return at_line(error,
                     "the script goes on past " + std::to_string(kScriptMaxBytes >> 20) + " MiB");
    return true;
  }

  // The text has ended: its last line, if it has no newline.
  bool finish(std::string& error) { return partial_.empty() || line_done(partial_, error); }

 private:
  bool line_done(std::string_view text, std::string& error) {
    Line line;
    std::string why;
    if (!tokenize(text, line.words, why) ||
        (!line.words.empty() && !parse_line(std::move(line), script_, why)))
      return at_line(error, why);
    ++lines_;
    partial_.clear();
    return true;
  }

  // An error in the line being read: "line N: why".
  bool at_line(std::string& error, const std::string& why) const {
    return fault(error, "line " + std::to_string(lines_ + 1) + ": " + why);
  }

  Script& script_;
  std::string partial_;  // the line read so far, where its end has not come yet
  size_t lines_ = 0;     // lines read whole
  size_t size_ = 0;      // bytes taken
};

}  // namespace

int key_code(std::string_view name) {
  if (const int code = named_key_code(name); code >= 0) return code;
  const long c = one_character(name);
  if (c < 0) return -1;
  return cp437::from_unicode(static_cast<char32_t>(c));
}

bool parse_script(std::string_view text, Script& script, std::string& error) {
  Reader reader(script);
  return reader.take(text, error) && reader.finish(error);
}

bool read_script(const char* path, Script& script, std::string& error) {
  const auto cannot_read = [&](int number) {
    return fault(error, std::string("cannot read the machine script ") + path + ": " +
                            std::strerror(number));
  };
  const auto line_fault = [&](const std::string& why) {
    return fault(error, std::string(path) + ": " + why);
  };
  // Blocks, as cat does, where a FIFO has no writer yet.
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return cannot_read(errno);
  Reader reader(script);
  std::string why;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return cannot_read(errno);  // a directory, a device that fails (EIO)
    if (n == 0) return reader.finish(why) || line_fault(why);
    if (!reader.take(std::string_view(buffer, static_cast<size_t>(n)), why)) return line_fault(why);
  }
}

}  // namespace pc

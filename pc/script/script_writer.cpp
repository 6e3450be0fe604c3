/*
 * Builds each script line from its arguments alone, with no shared state: keyword first, then the
 * fields, then, for an input of a recorded run, the call number. Free text is quoted and escaped
 * on the way, so the reader's tokenizer gets each string back as one word.
 */
#include "pc/script/script_writer.h"

#include <cstdio>

#include "pc/script/c_quote.h"
#include "pc/script/key_names.h"

namespace pc {
namespace {

// Must end the line: the reader takes the call off only where "at" is the last word but one.
std::string at(uint64_t call) {
  return " at " + std::to_string(call);
}

}  // namespace

std::string clock_word(int hours, int minutes, int seconds, int millis) {
  char text[32];
  // A negative millis leaves the fraction out; otherwise it is padded, 7 giving .007, because the
  // reader accepts only three digits.
  if (millis >= 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", hours, minutes, seconds, millis);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
  }
  return text;
}

std::string program_line(std::string_view program, std::span<const std::string> arguments) {
  // Each argument quoted, so that none reads as a word of the script (an "at", say).
  std::string line = "program " + std::string(program);
  for (const std::string& argument : arguments) line += " " + c_quoted(argument);
  return line;
}

std::string clock_line(int hours, int minutes, int seconds, int millis) {
  return "clock " + clock_word(hours, minutes, seconds, millis);
}

std::string count_line(uint32_t count) {
  return "count " + std::to_string(count);
}

std::string tickcount_line(uint32_t tick_count) {
  return "tickcount " + std::to_string(tick_count);
}

std::string stdout_line(bool console) {
  return "stdout " + std::string(handle_word(console));
}

// For redirected input this line clears the reader's text, so it has to precede the
// stdin_more_lines, which append to it.
std::string stdin_line(bool console) {
  return "stdin " +
         std::string(stdin_word(console ? RecordedStdin::console : RecordedStdin::empty));
}

std::vector<std::string> stdin_more_lines(std::string_view bytes) {
  // A piece's bytes escaped in at most this many characters: well within the reader's bound.
  constexpr size_t kPieceChars = 1024;
  static_assert(kPieceChars < kScriptMaxLineBytes / 2);
  const std::string word = "stdin " + std::string(stdin_word(RecordedStdin::more)) + " ";
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    // Counts source bytes, not escaped characters, so the same number is quoted and then dropped;
    // a fit of 0 would loop forever.
    const size_t fit = c_escaped_fit(bytes, kPieceChars);
    lines.push_back(word + c_quoted(bytes.substr(0, fit)));
    bytes.remove_prefix(fit);
  }
  return lines;
}

// Code 27 at tick 25 in call 317 gives "key 25 esc at 317"; code 35, the comment sign, gives "key
// 25 code 35 at 317".
std::string key_line(const ScriptKey& key) {
  std::string word;
  switch (key.kind) {
    case KeyKind::key: word = key_word(key.code); break;
    case KeyKind::waiting: word = "waiting"; break;
    case KeyKind::eof: word = "eof"; break;
  }
  return "key " + std::to_string(key.tick) + " " + word + at(key.call);
}

std::string type_line(uint64_t tick, std::string_view bytes, uint64_t call) {
  return "type " + std::to_string(tick) + " " + c_quoted(bytes) + at(call);
}

std::string ticks_line(const ScriptTicks& ticks) {
  return "ticks " + std::to_string(ticks.tick) + at(ticks.call);
}

std::string rtc_line(const ScriptRtc& rtc) {
  char line[64];
  // Without the 0x prefix the reader would take the digits as decimal.
  std::snprintf(line, sizeof line, "rtc 0x%02x 0x%02x 0x%02x", rtc.bytes[0], rtc.bytes[1],
                rtc.bytes[2]);
  return line + at(rtc.call);
}

std::string end_line(uint64_t tick, const RunEnd& end, uint64_t call) {
  // No space is added before recorded_end's text, so that text must bring its own.
  return "end ticks " + std::to_string(tick) + recorded_end(end) + at(call);
}

}  // namespace pc

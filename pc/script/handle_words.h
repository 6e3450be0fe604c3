// The words for where a standard handle leads, one table each, for all who write or read them.
// There are two: the console or a file, for standard output and for the headings of the trace and
// the transcript; and a recording's standard input, which is the console, or redirected and empty,
// or a text, whole or a piece more of it (a recording never says "file", and its reader refuses
// it).
#pragma once

#include <optional>
#include <string_view>

namespace pc {

// The console, or redirected (a file, a pipe, another device).
constexpr std::string_view handle_word(bool console) {
  return console ? "console" : "file";
}

// Whether `word` says the console (true) or a file (false); none for any other word.
constexpr std::optional<bool> read_handle_word(std::string_view word) {
  for (const bool console : {true, false}) {
    if (word == handle_word(console)) return console;
  }
  return std::nullopt;
}

// A recording's standard input: the console; redirected and empty; redirected, holding the text
// (all of it); or, after one of those, redirected and holding this text more, after what the
// lines before gave (what one read took).
enum class RecordedStdin { console, empty, text, more };

inline constexpr struct {
  RecordedStdin kind;
  std::string_view word;
} kStdinWords[] = {
    {RecordedStdin::console, "console"},
    {RecordedStdin::empty, "empty"},
    {RecordedStdin::text, "text"},
    {RecordedStdin::more, "more"},
};

constexpr std::string_view stdin_word(RecordedStdin kind) {
  for (const auto& w : kStdinWords) {
    if (w.kind == kind) return w.word;
  }
  return {};
}

constexpr std::optional<RecordedStdin> read_stdin_word(std::string_view word) {
  for (const auto& w : kStdinWords) {
    if (w.word == word) return w.kind;
  }
  return std::nullopt;
}

}  // namespace pc

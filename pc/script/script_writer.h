// The lines of a script, written as the script reader (vm_script.h) reads them back: the one writer
// of the language, which the recording (pc/watch/record.cpp) writes its lines with. Each line comes
// without its newline.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/machine/run_end.h"
#include "pc/script/handle_words.h"
#include "pc/script/vm_script.h"

namespace pc {

// The wall-clock time as a script's clock line gives it: 09:05:07, or 09:05:07.250 where `millis`
// is 0 or more. The trace's and the transcript's headings show the start clock so too.
std::string clock_word(int hours, int minutes, int seconds, int millis);

// How the machine stands at start.
std::string program_line(std::string_view program, std::span<const std::string> arguments);
std::string clock_line(int hours, int minutes, int seconds, int millis);
std::string count_line(uint32_t count);
std::string tickcount_line(uint32_t tick_count);
std::string stdout_line(bool console);
// stdin console, or stdin empty: the input the program reads comes in stdin_more_lines.
std::string stdin_line(bool console);
// What one read of redirected input took, after what the reads before took: one line a piece, each
// well within the reader's bound on a line however much the read took.
std::vector<std::string> stdin_more_lines(std::string_view bytes);

// The inputs of a recorded run, each "at" the service call it came in.
// A keystroke by its word (key_word), or input waiting or the input's end (KeyKind).
std::string key_line(const ScriptKey& key);
// The keystrokes of a line typed, one a byte.
std::string type_line(uint64_t tick, std::string_view bytes, uint64_t call);
std::string ticks_line(const ScriptTicks& ticks);
std::string rtc_line(const ScriptRtc& rtc);
// The run's end after call `call`, at tick `tick`, with how it ended where it did not return.
std::string end_line(uint64_t tick, const RunEnd& end, uint64_t call);

}  // namespace pc

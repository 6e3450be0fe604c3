// Fuzzes pc::parse_script on the input as script text. Checks: a script that is read has its keys
// in non-decreasing tick order, no more keys than the text has bytes, in a recorded run a call for
// every key, calls that never go back, no key at a tick already passed and the end last, at a tick
// none of the others passes, a timer count of 1 to 65536 and a clock time in range; a
// script that is refused names the line, "line N: what", with N a line of the text and a reason
// given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "pc/script/vm_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pc::Script script;
  std::string error;
  if (pc::parse_script(text, script, error)) {
    for (size_t i = 1; i < script.keys.size(); ++i) {
      FUZZ_CHECK(script.keys[i - 1].tick <= script.keys[i].tick,
                 "key %zu at tick %llu after one at tick %llu", i,
                 static_cast<unsigned long long>(script.keys[i].tick),
                 static_cast<unsigned long long>(script.keys[i - 1].tick));
    }
    FUZZ_CHECK(script.keys.size() <= size, "%zu keys from %zu bytes", script.keys.size(), size);
    // A recorded run gives every key its call, and the calls never go back.
    for (size_t i = 0; i < script.keys.size(); ++i) {
      FUZZ_CHECK((script.keys[i].call != 0) == script.recorded, "key %zu: call %llu", i,
                 static_cast<unsigned long long>(script.keys[i].call));
      FUZZ_CHECK(i == 0 || script.keys[i - 1].call <= script.keys[i].call,
                 "key %zu comes at an earlier call", i);
      FUZZ_CHECK(script.keys[i].call <= script.last_call, "key %zu after the last call", i);
    }
    for (size_t i = 1; i < script.ticks.size(); ++i) {
      FUZZ_CHECK(script.ticks[i - 1].call <= script.ticks[i].call &&
                     script.ticks[i - 1].tick <= script.ticks[i].tick,
                 "ticks line %zu goes back", i);
    }
    // No key comes at a tick that a ticks line of an earlier call had passed, and the one end
    // comes last, at no tick before any other line's.
    for (size_t i = 0, t = 0; i < script.keys.size(); ++i) {
      while (t < script.ticks.size() && script.ticks[t].call < script.keys[i].call) ++t;
      FUZZ_CHECK(t == 0 || script.ticks[t - 1].tick <= script.keys[i].tick,
                 "key %zu at a tick already passed", i);
      FUZZ_CHECK(!script.has_end || script.keys[i].tick <= script.end_tick,
                 "key %zu after the end's tick", i);
    }
    for (size_t i = 0; i < script.ticks.size(); ++i)
      FUZZ_CHECK(!script.has_end || script.ticks[i].tick <= script.end_tick,
                 "ticks line %zu after the end's tick", i);
    FUZZ_CHECK(!script.has_end || script.end_call == script.last_call, "the end is not last");
    FUZZ_CHECK(script.count >= 1 && script.count <= 65536, "count %u", script.count);
    FUZZ_CHECK(script.hours >= 0 && script.hours <= 23 && script.minutes >= 0 &&
                   script.minutes <= 59 && script.seconds >= 0 && script.seconds <= 59,
               "clock %d:%d:%d", script.hours, script.minutes, script.seconds);
    return 0;
  }
  FUZZ_CHECK(error.rfind("line ", 0) == 0, "error \"%s\" does not name the line", error.c_str());
  size_t i = 5;
  uint64_t line = 0;
  while (i < error.size() && error[i] >= '0' && error[i] <= '9' && line <= size + 1)
    line = line * 10 + static_cast<uint64_t>(error[i++] - '0');
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(i > 5 && line >= 1 && line <= lines, "error \"%s\" names no line of the %zu",
             error.c_str(), lines);
  FUZZ_CHECK(error.compare(i, 2, ": ") == 0 && error.size() > i + 2, "error \"%s\" gives no reason",
             error.c_str());
  // What the error quotes of the text is a short piece with its control bytes escaped.
  FUZZ_CHECK(error.size() <= 120, "error of %zu characters", error.size());
  for (const char c : error)
    FUZZ_CHECK(c >= 0x20 && c < 0x7F, "error \"%s\" holds byte %02x", error.c_str(),
               static_cast<unsigned>(static_cast<unsigned char>(c)));
  return 0;
}

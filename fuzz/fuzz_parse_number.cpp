// Fuzzes pc::console::parse_number against a reference computed here, independently, in 64-bit
// arithmetic: leading blank, tab, LF, VT, FF and CR skipped; one optional sign; decimal digits up to
// the first non-digit, each step value * 10 + digit taken modulo 2^32; negated modulo 2^32 for '-';
// the 32-bit pattern read as two's complement. No digits give 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/console.h"

namespace {

constexpr uint64_t kTwo32 = uint64_t{1} << 32;

int64_t reference(const std::string& text) {
  size_t i = 0;
  const auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
  while (at(i) == ' ' || at(i) == '\t' || at(i) == '\n' || at(i) == '\v' || at(i) == '\f' ||
         at(i) == '\r')
    ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') negative = at(i++) == '-';
  uint64_t value = 0;
  for (; at(i) >= '0' && at(i) <= '9'; ++i) value = (value * 10 + static_cast<uint64_t>(at(i) - '0')) % kTwo32;
  if (negative) value = (kTwo32 - value) % kTwo32;
  return value >= kTwo32 / 2 ? static_cast<int64_t>(value) - static_cast<int64_t>(kTwo32)
                             : static_cast<int64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at its first NUL, as a C string does; the reference reads only up to there too.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string text = input.substr(0, input.find('\0'));
  const int64_t got = pc::console::parse_number(input.c_str());
  const int64_t want = reference(text);
  FUZZ_CHECK(got == want, "parse_number(\"%s\") = %lld, want %lld", text.c_str(),
             static_cast<long long>(got), static_cast<long long>(want));
  return 0;
}

// Fuzzes pc::KeyDecoder: terminal bytes fed one at a time, as the host does, with the waits ended
// by force(). The first input byte picks the TERM the decoder is made for; the rest are the bytes.
// Checks: every byte is consumed in the end (nothing stays pending), the force() loop ends, and no
// more keystrokes come out than bytes have gone in, at every point of the input.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "fuzz/fuzz_check.h"
#include "pc/keys/keydecoder.h"

namespace {

// Terminals with differing key strings, the built-in decoding ("") and a name with no terminfo.
const char* const kTerms[] = {"", "xterm", "xterm-256color", "linux", "screen", "rxvt-unicode",
                              "dumb", "no-such-terminal"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* term = kTerms[data[0] % std::size(kTerms)];
  const uint8_t* bytes = data + 1;
  const size_t count = size - 1;

  pc::KeyDecoder decoder(term);
  size_t keys = 0;
  for (size_t i = 0; i < count; ++i) {
    decoder.push(bytes[i]);
    while (decoder.next()) {
      ++keys;
      FUZZ_CHECK(keys <= i + 1, "TERM=\"%s\": %zu keystrokes after %zu bytes", term, keys, i + 1);
    }
  }
  // Each force() decodes at least what was pending, so a byte or more per round; a decoder that
  // keeps reporting pending past that never settles.
  size_t rounds = 0;
  while (decoder.pending()) {
    FUZZ_CHECK(rounds <= count, "TERM=\"%s\": still pending after %zu force() calls for %zu bytes",
               term, rounds, count);
    ++rounds;
    if (decoder.force()) ++keys;
    while (decoder.next()) ++keys;
    FUZZ_CHECK(keys <= count, "TERM=\"%s\": %zu keystrokes from %zu bytes", term, keys, count);
  }
  FUZZ_CHECK(!decoder.pending(), "TERM=\"%s\": bytes left pending", term);
  FUZZ_CHECK(!decoder.next(), "TERM=\"%s\": a keystroke appeared after the last force()", term);
  FUZZ_CHECK(keys <= count, "TERM=\"%s\": %zu keystrokes from %zu bytes", term, keys, count);
  return 0;
}

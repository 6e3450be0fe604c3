// Fuzzes pc::KeyStream as the key reader drives it, over a terminal that answers its question:
// the input's bytes typed one every few milliseconds, the stream's keystrokes made out after each
// arrival and at each deadline it gives, the question sent when it says and answered by the
// terminal after a delay, or never. Input: TERM (as fuzz_keydecoder's first byte), then a byte
// with the bytes typed ahead (low 3 bits) and the gap between typed bytes (the rest, in 4 ms
// steps), then the answer's delay in milliseconds (255: never), then the bytes typed.
// Checks: every answer or report taken begins ESC [ ? and ends on a final byte, a report being
// anything but 'c'; no keystroke's bytes hold an answer's start; nothing stays pending past its
// deadline; the stream settles once the terminal is quiet, with no more keystrokes than bytes.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "pc/keys/key_stream.h"
#include "tests/key_stream_drive.h"

namespace {

const char* const kTerms[] = {"",       "xterm",        "xterm-256color", "linux",
                              "screen", "rxvt-unicode", "dumb",           "no-such-terminal"};
constexpr int64_t kMs = 1'000'000;
constexpr std::string_view kAnswer = "\x1b[?62;22c";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const char* term = kTerms[data[0] % std::size(kTerms)];
  const int typed_ahead = data[1] & 7;
  const int64_t gap = (data[1] >> 3) * 4 * kMs;
  const int64_t answer_after = data[2] == 255 ? -1 : data[2] * kMs;
  const std::string typed(reinterpret_cast<const char*>(data + 3), size - 3);

  pc::KeyStream stream(term, /*may_ask=*/true);
  stream.typed_ahead(std::min<int>(typed_ahead, static_cast<int>(typed.size())));
  keystream_drive::TimedTerminal terminal;
  for (size_t i = 0; i < typed.size(); ++i) {
    // Bytes typed ahead are all queued at once, before the first look.
    const int64_t at = static_cast<int>(i) < typed_ahead ? 0 : static_cast<int64_t>(i) * gap;
    terminal.arrive(at, std::string_view(&typed[i], 1));
  }

  size_t keys = 0;
  keystream_drive::Hooks hooks;
  hooks.ask = [&](int64_t now) {
    stream.asked("\x1b[c", now);
    if (answer_after >= 0) terminal.arrive(now + answer_after, kAnswer);
  };
  hooks.heard = [&](const pc::HostExchange& heard, int64_t) {
    const std::string_view answer = heard.bytes;
    FUZZ_CHECK(answer.size() >= 4 && answer.substr(0, 3) == "\x1b[?", "an answer not begun so");
    FUZZ_CHECK(answer.back() >= 0x40 && answer.back() <= 0x7E, "an answer ended on no final byte");
    FUZZ_CHECK(heard.report == (answer.back() != 'c'), "a report told as an answer");
    FUZZ_CHECK(!heard.owed || heard.after_ns >= 0, "an answer owed with no round trip");
  };
  hooks.key = [&](uint8_t, int64_t) {
    ++keys;
    FUZZ_CHECK(stream.key_bytes().find("\x1b[?") == std::string_view::npos,
               "an answer's start was given as a key's bytes");
  };
  hooks.round_ended = [&](int64_t now) {
    FUZZ_CHECK(!stream.pending() || stream.next_deadline() > now,
               "a sequence still pending past its deadline");
  };
  FUZZ_CHECK(terminal.drive(stream, hooks, 4 * (typed.size() + 16) + 1),
             "TERM=\"%s\": the stream never settles", term);
  FUZZ_CHECK(terminal.queue_empty() && !stream.pending(), "bytes left once the terminal is quiet");
  FUZZ_CHECK(keys + stream.decoded().size() <= terminal.pushed(),
             "TERM=\"%s\": %zu keystrokes from %zu bytes", term, keys, terminal.pushed());
  return 0;
}

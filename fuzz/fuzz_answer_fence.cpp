// Fuzzes pc::AnswerFence in front of a pc::KeyDecoder, joined as the host's key reader joins them:
// terminal bytes pushed one at a time, what the fence hands on pushed to the decoder, the decoder's
// pending bytes decided where an answer begins, and what is held released at the end (as at the
// escape deadline). The first input byte picks the TERM the decoder is made for.
// Checks: the bytes handed on and the answers taken (whole, cut short or still open) give back the
// input, in order, byte for byte; the bytes handed on between two decisions (an answer's start)
// never hold the start of an answer, ESC [ ?; an answer ends at a final byte; the decoder settles,
// with no more keystrokes than bytes.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/host/answer_fence.h"
#include "pc/host/keydecoder.h"

namespace {

const char* const kTerms[] = {"",       "xterm",        "xterm-256color", "linux",
                              "screen", "rxvt-unicode", "dumb",           "no-such-terminal"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* term = kTerms[data[0] % std::size(kTerms)];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  pc::AnswerFence fence;
  pc::KeyDecoder decoder(term);
  size_t handed_on = 0;
  std::string since_decided;  // handed on since the decoder last decided what it had pending
  std::string rebuilt;        // what was handed on and the answers taken, in the order they came
  size_t keys = 0;
  const auto hand_on = [&](std::string_view bytes) {
    for (const char c : bytes) decoder.push(static_cast<uint8_t>(c));
    handed_on += bytes.size();
    since_decided += bytes;
    rebuilt += bytes;
  };
  const auto decided = [&] {
    FUZZ_CHECK(since_decided.find("\x1b[?") == std::string::npos,
               "an answer's start was handed on as a key's bytes");
    since_decided.clear();
  };
  for (const char c : input) {
    const bool was_in_answer = fence.in_answer();
    const std::string taken(fence.answer());
    switch (fence.push(static_cast<uint8_t>(c))) {
      case pc::AnswerFence::Took::key:
        // An answer cut short by this byte: what it had taken came before the byte.
        if (was_in_answer) rebuilt += taken;
        hand_on(fence.passed());
        break;
      case pc::AnswerFence::Took::answer_begins:
        FUZZ_CHECK(!was_in_answer, "an answer began inside another");
        decided();
        while (decoder.pending()) decoder.decide();
        break;
      case pc::AnswerFence::Took::answer:
        FUZZ_CHECK(fence.in_answer(), "an answer's byte outside an answer");
        break;
      case pc::AnswerFence::Took::answer_ends: {
        const std::string_view answer = fence.answer();
        FUZZ_CHECK(answer.size() >= 4 && answer.substr(0, 3) == "\x1b[?", "an answer not begun so");
        FUZZ_CHECK(answer.back() == fence.final() && answer.back() >= 0x40 && answer.back() <= 0x7E,
                   "an answer ended on no final byte");
        rebuilt += answer;
        break;
      }
    }
    while (decoder.next()) ++keys;
  }
  if (fence.in_answer()) rebuilt += fence.answer();
  hand_on(fence.release());
  FUZZ_CHECK(!fence.holding(), "bytes held after the release");
  FUZZ_CHECK(rebuilt == input, "the fence lost, doubled or reordered bytes: %zu in, %zu out",
             input.size(), rebuilt.size());
  decided();
  size_t rounds = 0;
  while (decoder.pending()) {
    FUZZ_CHECK(rounds++ <= input.size(), "TERM=\"%s\": the decoder never settles", term);
    if (decoder.force()) ++keys;
    while (decoder.next()) ++keys;
  }
  FUZZ_CHECK(keys <= handed_on, "TERM=\"%s\": %zu keystrokes from %zu bytes", term, keys,
             handed_on);
  return 0;
}

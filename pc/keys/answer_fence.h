// The terminal's answers kept apart from its keys. A terminal answers a question only after every
// byte it sent before, and no key's sequence has a private marker: ESC [ ? begins an answer (to
// Primary Device Attributes, ESC [ ? … c) or a report, and whatever came before it was complete.
// The fence is a parse of its own in front of the key decoder, for two reasons. An answer is known
// only at its third byte, and by then the decoder, which takes each byte once and for good, would
// have read a pending ESC and the answer's ESC [ as Alt with a CSI: the fence holds ESC and ESC [
// back until the next byte tells. And answers are taken out where no key is decoded at all: from
// the bytes typed on a console line, and on the way out, while an answer owed is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class AnswerFence {
 public:
  // What one byte pushed was.
  enum class Took {
    key,            // a key's: handed on (passed()), or held back while it may begin an answer
    answer_begins,  // ESC [ ? is complete: what the decoder has pending is decided as it stands
    answer,         // a byte inside an answer or report
    answer_ends,    // the answer's or report's final byte (final())
  };

  // Takes the next byte read from the terminal, in the order read.
  Took push(uint8_t byte);
  // The bytes of a key the last push handed on, in order (none, or up to three where held bytes
  // turned out to be a key's).
  std::string_view passed() const { return passed_; }

  // ESC or ESC [ is held back: the next byte tells whether an answer begins.
  bool holding() const { return held_ > 0; }
  // Exactly one ESC is held back: the start of a key the terminal may have sent alone.
  bool holding_escape() const { return held_ == 1; }
  // Hands what is held on as a key's bytes (before the decoder decides what it has pending, at its
  // escape deadline) and returns them.
  std::string_view release();

  // An answer or report has begun and its final byte has not come yet.
  bool in_answer() const { return in_answer_; }
  // The bytes of the answer or report being taken, or of the last one ended.
  std::string_view answer() const { return answer_; }
  // The final byte of the last answer or report ended: 'c' for Primary Device Attributes.
  char final() const { return final_; }

 private:
  void hand_on_held();

  std::string passed_;
  std::string answer_;
  int held_ = 0;  // 1: ESC, 2: ESC [
  bool in_answer_ = false;
  char final_ = 0;
};

}  // namespace pc

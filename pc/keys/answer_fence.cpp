/*
 * Sorts the terminal's bytes into keys and answers with a small state machine: held_ counts the
 * bytes of a possible answer's start, and in_answer_ marks one under way.
 */
#include "pc/keys/answer_fence.h"

#include "pc/keys/ecma48.h"

namespace pc {

using ecma48::final_byte;
using ecma48::inside_sequence;
using ecma48::kEsc;

AnswerFence::Took AnswerFence::push(uint8_t byte) {
  passed_.clear();
  if (in_answer_) {
    if (inside_sequence(byte) || final_byte(byte)) answer_ += static_cast<char>(byte);
    if (inside_sequence(byte)) return Took::answer;
    in_answer_ = false;
    if (final_byte(byte)) {
      final_ = static_cast<char>(byte);
      return Took::answer_ends;
    }
    // Any other byte cannot be part of a sequence: what was taken is dropped, the byte is a key's.
  }
  if (held_ == 1 && byte == '[') {
    held_ = 2;
    return Took::key;
  }
  if (held_ == 2 && byte == '?') {
    held_ = 0;
    in_answer_ = true;
    answer_.assign({kEsc, '[', '?'});
    return Took::answer_begins;
  }
  // What was held goes out ahead of this byte: at the A of ESC [ A, passed_ becomes all three
  // bytes, while a second ESC hands on the first and is held itself.
  hand_on_held();
  if (byte == static_cast<uint8_t>(kEsc)) {
    held_ = 1;
  } else {
    passed_ += static_cast<char>(byte);
  }
  return Took::key;
}

std::string_view AnswerFence::release() {
  passed_.clear();
  hand_on_held();
  return passed_;
}

void AnswerFence::hand_on_held() {
  if (held_ >= 1) passed_ += kEsc;
  if (held_ == 2) passed_ += '[';
  held_ = 0;
}

}  // namespace pc

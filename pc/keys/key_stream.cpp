#include "pc/keys/key_stream.h"

#include <algorithm>
#include <climits>

namespace pc {
namespace {

// The rest of an answer begun comes right behind its start (the terminal writes it whole; only the
// way to us may cut it): waited for at least this long.
constexpr int64_t kRestOfAnswerNs = 10'000'000;

}  // namespace

bool line_ended(std::string_view line) {
  return line.find_first_of("\r\n") != std::string_view::npos;
}

KeyStream::KeyStream(const char* term, bool may_ask) : decoder_(term), may_ask_(may_ask) {}

void KeyStream::typed_ahead(int queued) {
  if (queued >= 0) typed_ahead_ = queued;
}

void KeyStream::begin_key() {
  making_key_ = true;
  key_ = decoder_.next();
}

void KeyStream::hand_on(std::string_view bytes) {
  for (const char c : bytes) decoder_.push(static_cast<uint8_t>(c));
  key_bytes_ += bytes;
}

std::optional<HostExchange> KeyStream::push(uint8_t byte, int64_t now, std::string* line) {
  std::optional<HostExchange> exchange;
  switch (fence_.push(byte)) {
    case AnswerFence::Took::key:
      last_byte_ns_ = now;
      for (const char c : fence_.passed()) {
        if (line && !line_ended(*line)) {
          *line += c;
        } else {
          hand_on(std::string_view(&c, 1));
        }
      }
      break;
    case AnswerFence::Took::answer_begins:
      // The terminal sent everything before its answer first: what is pending is complete.
      while (decoder_.pending()) decoder_.decide();
      break;
    case AnswerFence::Took::answer: break;
    case AnswerFence::Took::answer_ends: exchange = heard(now); break;
  }
  if (!making_key_) return exchange;  // read for an answer owed: the keys stay queued
  if (!key_) key_ = decoder_.next();
  if (typed_ahead_ > 0 && --typed_ahead_ == 0 && !key_ && pending()) key_ = force();
  return exchange;
}

HostExchange KeyStream::heard(int64_t now) {
  HostExchange heard{.bytes = fence_.answer(), .report = fence_.final() != 'c'};
  if (!heard.report) {
    heard.after_ns = asker_.answered(now);
    heard.owed = heard.after_ns >= 0;
  }
  if (!heard.owed && asker_.asked_ns() >= 0) heard.after_ns = now - asker_.asked_ns();
  return heard;
}

std::optional<uint8_t> KeyStream::force() {
  hand_on(fence_.release());
  return decoder_.force();
}

bool KeyStream::ask_due(int64_t now) {
  if (key_ || !may_ask_) return false;
  // Once, to learn, when no key typed ahead is still to be read; then after a lone ESC that is the
  // last byte the terminal has sent, which the answer decides.
  const bool lone_escape = fence_.holding_escape() && !decoder_.pending();
  if (!lone_escape && (asker_.asked_ns() >= 0 || typed_ahead_ > 0)) return false;
  const bool learn = asker_.learn(now) && typed_ahead_ == 0;
  return learn || (lone_escape && asker_.ask_about_escape(now));
}

HostExchange KeyStream::asked(std::string_view question, int64_t now) {
  asker_.asked(now);
  return {.bytes = question, .question = true};
}

std::optional<uint8_t> KeyStream::end_key(int64_t now) {
  making_key_ = false;
  if (!key_ && pending() && now >= next_deadline()) key_ = force();
  // The bytes pushed since the last keystroke made this one.
  if (key_ && !key_bytes_.empty()) {
    last_key_bytes_ = key_bytes_;
    key_bytes_.clear();
  }
  return std::exchange(key_, std::nullopt);
}

void KeyStream::drop_key() {
  making_key_ = false;
  key_.reset();
}

std::vector<uint8_t> KeyStream::decoded() const {
  const auto queued = decoder_.queued();
  return {queued.begin(), queued.end()};
}

int64_t KeyStream::next_deadline() const {
  if (!pending()) return INT64_MAX;
  return last_byte_ns_ + static_cast<int64_t>(decoder_.wait_ms()) * 1'000'000;
}

int64_t KeyStream::leaving_deadline(int64_t now) {
  const int64_t awaited_until = asker_.leaving_wait_until(now);
  if (!fence_.in_answer() && awaited_until < 0) return -1;
  int64_t deadline = awaited_until >= 0 ? awaited_until : now;
  if (fence_.in_answer()) {
    deadline =
        std::max({deadline, now + kRestOfAnswerNs, asker_.asked_ns() + Asker::kSilentAfterNs});
  }
  return deadline;
}

void KeyStream::end_line(std::string& line) {
  if (fence_.holding() && !line_ended(line)) line += fence_.release();
}

}  // namespace pc

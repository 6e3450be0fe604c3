#include "pc/host/key_reader.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "pc/machine/host_clock.h"

namespace pc {
namespace {

// The rest of an answer begun comes right behind its start (the terminal writes it whole; only the
// way to us may cut it): waited for at least this long.
constexpr int64_t kRestOfAnswerNs = 10'000'000;

// A console line ends at CR (Enter in raw mode) or LF.
bool line_ended(const std::string& line) {
  return line.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

KeyReader::KeyReader(Terminal& terminal, Heard heard)
    : terminal_(terminal),
      heard_(std::move(heard)),
      decoder_(std::getenv("TERM")),
      may_ask_(terminal.open() && may_ask(std::getenv("TERM"))) {}

void KeyReader::take(bool reading_keys) {
  typed_ahead(terminal_.enter_raw(reading_keys && may_ask_));
}

void KeyReader::take_back() {
  typed_ahead(terminal_.take_back());
}

void KeyReader::typed_ahead(int queued) {
  if (queued >= 0) typed_ahead_ = queued;
}

KeyReader::Read KeyReader::read_byte(uint8_t& byte) {
  for (;;) {
    const ssize_t n = read(terminal_.fd(), &byte, 1);
    if (n == 1) return Read::byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Read::none;
    return Read::lost;  // a hung-up terminal reads as end of file or EIO
  }
}

void KeyReader::hand_on(std::string_view bytes) {
  for (const char c : bytes) decoder_.push(static_cast<uint8_t>(c));
  key_bytes_ += bytes;
}

void KeyReader::take_byte(uint8_t byte, std::string* line) {
  const int64_t now = host_clock_ns();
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
      return;
    case AnswerFence::Took::answer_begins:
      // The terminal sent everything before its answer first: what is pending is complete.
      while (decoder_.pending()) decoder_.decide();
      return;
    case AnswerFence::Took::answer: return;
    case AnswerFence::Took::answer_ends: {
      Exchange heard{.bytes = fence_.answer(), .report = fence_.final() != 'c'};
      if (!heard.report) {
        heard.after_ns = asker_.answered(now);
        heard.owed = heard.after_ns >= 0;
      }
      if (!heard.owed && asker_.asked_ns() >= 0) heard.after_ns = now - asker_.asked_ns();
      heard_(heard);
      return;
    }
  }
}

std::optional<uint8_t> KeyReader::force() {
  hand_on(fence_.release());
  return decoder_.force();
}

void KeyReader::ask_if_due() {
  // Once, to learn, when no key typed ahead is still to be read; then after a lone ESC that is the
  // last byte the terminal has sent, which the answer decides.
  const bool lone_escape = fence_.holding_escape() && !decoder_.pending();
  if (!may_ask_ || (!lone_escape && (asker_.asked_ns() >= 0 || typed_ahead_ > 0))) return;
  const int64_t now = host_clock_ns();
  const bool learn = asker_.learn(now) && typed_ahead_ == 0;
  if (!learn && !(lone_escape && asker_.ask_about_escape(now))) return;
  const std::string_view question = terminal_.ask();
  asker_.asked(host_clock_ns());
  heard_({.bytes = question, .question = true});
}

std::optional<uint8_t> KeyReader::next() {
  if (!terminal_.open()) return std::nullopt;
  take(/*reading_keys=*/true);
  std::optional<uint8_t> key = decoder_.next();
  // One byte per read: whatever is not needed for this keystroke stays in the terminal's queue. An
  // answer begun is read to its end, so that none of it is left behind.
  while (!key || fence_.in_answer()) {
    uint8_t byte;
    const Read read = read_byte(byte);
    if (read == Read::lost) {
      terminal_.give_back(Leaving::lost);
      return std::nullopt;
    }
    if (read == Read::none) {  // nothing more queued
      if (!key) ask_if_due();
      break;
    }
    take_byte(byte);
    if (!key) key = decoder_.next();
    // Bytes queued before the program took the keyboard were typed before it started: no byte of
    // theirs is still on its way, so the last of them ends a sequence (a lone ESC is the ESC key).
    if (typed_ahead_ > 0 && --typed_ahead_ == 0 && !key && pending()) key = force();
  }
  if (!key && pending() && host_clock_ns() >= escape_deadline()) key = force();
  // The bytes read since the last keystroke made this one; a token of several keys gives its bytes
  // to each.
  if (key && !key_bytes_.empty()) {
    last_key_bytes_ = key_bytes_;
    key_bytes_.clear();
  }
  return key;
}

std::vector<uint8_t> KeyReader::held() const {
  const auto queued = decoder_.queued();
  return {queued.begin(), queued.end()};
}

bool KeyReader::input_held() const {
  int bytes = 0;
  return terminal_.open() &&
         (pending() || (ioctl(terminal_.fd(), FIONREAD, &bytes) == 0 && bytes > 0));
}

bool KeyReader::waiting() {
  if (!terminal_.open()) return false;
  take(/*reading_keys=*/false);
  if (fence_.in_answer() || asker_.owed(host_clock_ns())) {
    read_answer(nullptr, 0, [](int, int64_t) { return false; });
    if (!terminal_.open()) return false;
  }
  if (pending() || decoder_.has_queued()) return true;
  int bytes = 0;
  if (ioctl(terminal_.fd(), FIONREAD, &bytes) != 0) {
    terminal_.give_back(Leaving::lost);
    return false;
  }
  return bytes > 0;
}

int64_t KeyReader::escape_deadline() const {
  return last_byte_ns_ + static_cast<int64_t>(decoder_.wait_ms()) * 1'000'000;
}

void KeyReader::read_answer(std::string* line, int64_t deadline, const Wait& wait) {
  while (terminal_.open() &&
         (fence_.in_answer() || asker_.leaving_wait_until(host_clock_ns()) >= 0)) {
    uint8_t byte;
    const Read read = read_byte(byte);
    if (read == Read::lost) {
      terminal_.give_back(Leaving::lost);
      return;
    }
    if (read == Read::byte) {
      take_byte(byte, line);
    } else if (host_clock_ns() >= deadline || !wait(terminal_.fd(), deadline)) {
      return;
    }
  }
}

void KeyReader::read_owed(Leaving why, const Wait& wait) {
  const int64_t now = host_clock_ns();
  const int64_t awaited_until = asker_.leaving_wait_until(now);
  // Nothing is asked but in raw mode, nor read byte by byte once the terminal is cooked.
  if (!terminal_.raw() || !(fence_.in_answer() || awaited_until >= 0)) return;
  // An answer owed is waited for a few round trips after its question, the first one's up to a
  // second. The rest of one begun is on its way: it is waited for up to the silence limit after
  // the question, or a little while.
  int64_t deadline = awaited_until >= 0 ? awaited_until : now;
  if (fence_.in_answer()) {
    deadline = std::max({deadline, now + kRestOfAnswerNs,
                         asker_.asked_ns() + Asker::kSilentAfterNs});
  }
  std::string* line = why == Leaving::console_line ? &line_start_ : nullptr;
  read_answer(line, deadline, wait);
  // An ESC held back was typed before the line is read, as much as any byte the fence let pass.
  if (line && fence_.holding() && !line_ended(*line)) *line += fence_.release();
}

std::string KeyReader::take_line_start() {
  std::string line = std::move(line_start_);
  line_start_.clear();
  return line;
}

}  // namespace pc

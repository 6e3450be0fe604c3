/*
 * Reads the terminal byte by byte into stream_, which decides when a key is complete and what
 * heard_ is told. next() collects a key, waiting() only looks for input, and read_owed() takes in
 * an outstanding answer while the terminal is still raw; the last two share read_answer(). A
 * terminal found gone is reported as lost.
 */
#include "pc/keys/key_reader.h"

#include <cstdlib>
#include <utility>

#include "pc/posix/host_clock.h"

namespace pc {

KeyReader::KeyReader(KeyTerminal& terminal, Heard heard)
    : terminal_(terminal),
      heard_(std::move(heard)),
      may_ask_(terminal.open() && may_ask(std::getenv("TERM"))),
      stream_(std::getenv("TERM"), may_ask_) {}

void KeyReader::enter(bool reading_keys) {
  stream_.typed_ahead(terminal_.enter_raw(reading_keys && may_ask_));
}

void KeyReader::resume() {
  stream_.typed_ahead(terminal_.resume());
}

void KeyReader::ask_if_due() {
  if (!stream_.ask_due(host_clock_ns())) return;
  const std::string_view question = terminal_.ask();
  // The clock is read again here, so the question is timed from after it was sent, not from when
  // it was found due.
  heard_(stream_.asked(question, host_clock_ns()));
}

KeyReader::Next KeyReader::next() {
  if (!terminal_.open()) return {.key = std::nullopt, .lost = terminal_.lost()};
  enter(/*reading_keys=*/true);
  // One byte per read: whatever is not needed for this keystroke stays in the terminal's queue.
  stream_.begin_key();
  while (stream_.wants_byte()) {
    uint8_t byte;
    const KeyTerminal::Read read = terminal_.read_byte(byte);
    if (read == KeyTerminal::Read::lost) {
      stream_.drop_key();
      return {.key = std::nullopt, .lost = true};
    }
    if (read == KeyTerminal::Read::none) {  // nothing more queued
      ask_if_due();
      break;
    }
    if (const auto heard = stream_.push(byte, host_clock_ns())) heard_(*heard);
  }
  // A flush of the kitty flag or of the question may have found the terminal gone.
  return {.key = stream_.end_key(host_clock_ns()), .lost = terminal_.lost()};
}

bool KeyReader::bytes_not_yet_keys() const {
  return terminal_.open() && (stream_.pending() || terminal_.queued() > 0);
}

KeyReader::Look KeyReader::waiting() {
  if (!terminal_.open()) return {.waiting = false, .lost = terminal_.lost()};
  enter(/*reading_keys=*/false);
  // Deadline 0 has already passed, so the first empty read ends read_answer before it would call
  // the wait: only bytes already queued are taken, and nothing sleeps here.
  if (stream_.answer_owed(host_clock_ns()) &&
      !read_answer(nullptr, 0, [](int, int64_t) { return false; })) {
    return {.lost = true};
  }
  if (stream_.has_input()) return {.waiting = true};
  const int queued = terminal_.queued();
  // A negative count means the terminal is gone here, while bytes_not_yet_keys() takes it as
  // nothing queued.
  if (queued < 0) return {.lost = true};
  return {.waiting = queued > 0, .lost = terminal_.lost()};
}

// False means only that the terminal is gone: an answer taken in, a deadline passed and a wait
// that gave up all return true. After a wait that succeeds, the loop checks the time again before
// reading.
bool KeyReader::read_answer(std::string* line, int64_t deadline, const Wait& wait) {
  while (stream_.answer_awaited(host_clock_ns())) {
    uint8_t byte;
    const KeyTerminal::Read read = terminal_.read_byte(byte);
    if (read == KeyTerminal::Read::lost) return false;
    if (read == KeyTerminal::Read::byte) {
      if (const auto heard = stream_.push(byte, host_clock_ns(), line)) heard_(*heard);
    } else if (host_clock_ns() >= deadline || !wait(terminal_.fd(), deadline)) {
      return true;
    }
  }
  return true;
}

KeyReader::Owed KeyReader::read_owed(bool console_line, const Wait& wait) {
  Owed owed;
  // Nothing is asked but in raw mode, nor read byte by byte once the terminal is cooked.
  if (!terminal_.raw()) return owed;
  const int64_t deadline = stream_.leaving_deadline(host_clock_ns());
  if (deadline < 0) return owed;
  std::string* line = console_line ? &owed.line_start : nullptr;
  // On a loss, whatever was gathered for the line is dropped.
  if (!read_answer(line, deadline, wait)) return {.line_start = {}, .lost = true};
  if (line) stream_.end_line(*line);
  return owed;
}

}  // namespace pc

#include "pc/host/key_reader.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pc/host/terminal.h"
#include "pc/machine/host_clock.h"

namespace pc {

KeyReader::KeyReader(Terminal& terminal) : terminal_(terminal), decoder_(std::getenv("TERM")) {}

void KeyReader::take(bool reading_keys) {
  typed_ahead(terminal_.enter_raw(reading_keys));
}

void KeyReader::take_back() {
  typed_ahead(terminal_.take_back());
}

void KeyReader::typed_ahead(int queued) {
  if (queued >= 0) typed_ahead_ = queued;
}

std::optional<uint8_t> KeyReader::next() {
  if (!terminal_.open()) return std::nullopt;
  take(/*reading_keys=*/true);
  std::optional<uint8_t> key = decoder_.next();
  // One byte per read: whatever is not needed for this keystroke stays in the terminal's queue.
  while (!key) {
    uint8_t byte;
    const ssize_t n = read(terminal_.fd(), &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      terminal_.give_back(Leaving::lost);  // a hung-up terminal reads as end of file or EIO
      return std::nullopt;
    }
    if (n < 0) break;  // nothing more queued
    decoder_.push(byte);
    key_bytes_ += static_cast<char>(byte);
    last_byte_ns_ = host_clock_ns();
    key = decoder_.next();
    // Bytes queued before the program took the keyboard were typed before it started: no byte of
    // theirs is still on its way, so the last of them ends a sequence (a lone ESC is the ESC key).
    if (typed_ahead_ > 0 && --typed_ahead_ == 0 && !key && decoder_.pending())
      key = decoder_.force();
  }
  if (!key && decoder_.pending() && host_clock_ns() >= escape_deadline()) key = decoder_.force();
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
         (decoder_.pending() || (ioctl(terminal_.fd(), FIONREAD, &bytes) == 0 && bytes > 0));
}

bool KeyReader::waiting() {
  if (!terminal_.open()) return false;
  take(/*reading_keys=*/false);
  if (decoder_.pending()) return true;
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

}  // namespace pc

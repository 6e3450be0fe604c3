// The host's keyboard: the terminal's bytes, read one at a time so that what a keystroke does not
// need stays queued at the terminal, and decoded into the PC's character codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/keydecoder.h"

namespace pc {

class Terminal;

class KeyReader {
 public:
  // Reads keys from `terminal`, decoding them for the terminal type TERM names.
  explicit KeyReader(Terminal& terminal);
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Takes the keyboard: the terminal in raw mode, with the kitty flag once `reading_keys`. What the
  // terminal has queued when raw mode begins was typed before the program took it.
  void take(bool reading_keys);
  // Takes it back after a suspend, as it was.
  void take_back();

  // The next keystroke, from what the terminal has sent; never waits. None while a sequence may
  // still go on (until its escape deadline), or once the terminal has gone away (it is then lost).
  std::optional<uint8_t> next();
  // The bytes the terminal sent for the keystroke next() gave last.
  std::string_view key_bytes() const { return last_key_bytes_; }
  // Keystrokes decoded and not handed over yet, oldest first.
  std::vector<uint8_t> held() const;
  // Whether input waits that has not been made into keystrokes: begun sequences or bytes still at
  // the terminal.
  bool input_held() const;
  // Whether input waits, without taking it, after taking the keyboard without the kitty flag (a
  // key that ends a poll is left for the next program). A terminal that cannot say is lost.
  bool waiting();

  // Pushed bytes may still begin a longer sequence (a lone ESC, say).
  bool pending() const { return decoder_.pending(); }
  // When a pending sequence is decoded as it stands: the escape wait after its last byte.
  int64_t escape_deadline() const;

 private:
  void typed_ahead(int queued);

  Terminal& terminal_;
  KeyDecoder decoder_;
  int64_t last_byte_ns_ = 0;
  std::string key_bytes_;       // read since the last keystroke was made out
  std::string last_key_bytes_;  // those of the last keystroke
  int typed_ahead_ = 0;         // bytes queued before the keyboard was taken, not yet read
};

}  // namespace pc

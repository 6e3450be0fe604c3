// Turns the bytes a terminal sends for keystrokes into the PC's character codes.
// Two parses meet here, on purpose. The decoder's own ECMA-48 tokenizer decides where each token
// ends: it must, since the ESC key is decided by time and by the terminal's answer, it drops
// reports and strings that are no keys, and it hands on only well-formed tokens, on which
// libtermkey is sound (given a malformed or unfinished one, it takes stray letters as keys or
// waits for bytes that never come). libtermkey then gives each whole token its key, by the
// terminal's own key strings. The answer fence (answer_fence.h) parses in front of both.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

struct TermKey;

namespace pc {

// Decodes the bytes a terminal sends for keystrokes into the PC's 8-bit character codes.
class KeyDecoder {
 public:
  // Prepares a decoder for the terminal named term, as from getenv("TERM"); null or unknown names
  // are fine.
  explicit KeyDecoder(const char* term);
  // Releases the decoder.
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Feeds one byte from the terminal.
  void push(std::uint8_t byte);
  // The next complete keystroke decoded from the bytes pushed so far, if any. Every SS3 sequence
  // and every CSI sequence that is not a report is one keystroke; reports (position, mode and mouse
  // reports, paste markers, focus events) and OSC/DCS strings never come out. A string that nothing
  // ends before force() was typed: Alt with its first byte, then keys of their own.
  std::optional<std::uint8_t> next();
  // True while pushed bytes may still begin a longer sequence (a lone ESC, say).
  bool pending() const;
  // The keystrokes decoded and not yet collected, oldest first.
  std::deque<std::uint8_t> queued() const { return ready_; }
  // The oldest of them, if any.
  std::optional<std::uint8_t> first_queued() const {
    if (ready_.empty()) return std::nullopt;
    return ready_.front();
  }
  bool has_queued() const { return !ready_.empty(); }
  // How long to wait for a further byte before calling force(), in milliseconds (50).
  int wait_ms() const;
  // Ends the wait: decodes what is pending as it stands (a lone ESC becomes 27) and returns the
  // next keystroke, if any; keystrokes still queued from earlier come out first, so the order is
  // kept.
  std::optional<std::uint8_t> force();
  // Decodes what is pending as it stands, as force() does, leaving the keystrokes queued.
  void decide();

 private:
  // Where the guard in front of libtermkey stands in the byte stream.
  enum class State {
    ground,    // between keystrokes
    esc,       // after ESC (or ESC ESC, with alt_)
    csi,       // inside ESC [ … up to its final byte
    ss3,       // inside ESC O … up to its final byte
    text,      // inside an OSC, DCS, APC, PM or SOS string, up to BEL or ESC backslash
    text_esc,  // an ESC inside such a string: the backslash of ST may follow
    utf8,      // inside a multi-byte UTF-8 character
  };

  // Moves one byte through the guard, by the state it stands in: libtermkey only ever sees whole,
  // well-formed tokens (one byte, one UTF-8 character, one CSI sequence that is a key), since some
  // malformed sequences crash it.
  void step(std::uint8_t byte);
  // Between keystrokes: a byte alone, or the start of a sequence or a character.
  void in_ground(std::uint8_t byte);
  // After ESC: a CSI, an SS3, a string, or Alt with a key.
  void after_escape(std::uint8_t byte);
  // Inside a CSI or SS3 sequence, up to its final byte.
  void in_sequence(std::uint8_t byte);
  // The final byte of a CSI or SS3 sequence: its key, if it is one.
  void end_sequence(char final);
  // Inside an OSC, DCS, APC, PM or SOS string.
  void in_string(std::uint8_t byte);
  // After an ESC inside such a string: ST, or no string after all.
  void after_string_escape(std::uint8_t byte);
  // Inside a multi-byte UTF-8 character.
  void in_character(std::uint8_t byte);
  // Ends a CSI sequence at its final byte: a report or malformed sequence is dropped, a key gives
  // one code.
  void end_csi(const std::string& token, bool alt);
  // The code of the keystroke libtermkey decodes from a whole token, if it decodes one.
  std::optional<std::uint8_t> decode(const std::string& token);
  // Ends an escape sequence that turned out to be no key: it is dropped.
  void drop();
  // Ends a string that turned out to be typed, not sent: ESC and its first byte (] P _ ^ X) are
  // Alt with that key (the Linux console, urxvt, st and VTE send Alt+Shift+P as ESC P), which
  // has no character, and the bytes after them are keys of their own.
  void string_as_keys();

  TermKey* tk_;
  // Decoded keystrokes not yet collected.
  std::deque<std::uint8_t> ready_;
  // The Linux console's F1–F5 (ESC [ [ A..E) have one letter still to come.
  bool await_fkey_letter_ = false;

  State state_ = State::ground;
  std::string token_;   // the bytes of the token being gathered
  bool alt_ = false;   // the token came after an extra ESC: Alt with that key
  bool bad_ = false;   // the sequence is malformed or too long: dropped at its end
  int digits_ = 0;     // length of the current run of digits in a CSI or SS3
  int utf8_left_ = 0;  // continuation bytes still due
};

}  // namespace pc

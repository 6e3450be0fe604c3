// Turns the bytes a terminal sends for keystrokes into the PC's character codes.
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
  // The next complete keystroke decoded from the bytes pushed so far, if any. Sequences that are
  // not keys (unknown CSI, mouse and position reports, paste markers, OSC/DCS strings) never come
  // out.
  std::optional<std::uint8_t> next();
  // True while pushed bytes may still begin a longer sequence (a lone ESC, say).
  bool pending() const;
  // How long to wait for a further byte before calling force(), in milliseconds (50).
  int wait_ms() const;
  // Ends the wait: decodes what is pending as it stands (a lone ESC becomes 27) and returns the
  // next keystroke, if any; keystrokes still queued from earlier come out first, so the order is
  // kept.
  std::optional<std::uint8_t> force();

 private:
  // Moves every keystroke libtermkey can complete now into ready_; with force, also the incomplete
  // rest; with discard, throws the events away instead.
  void drain(bool force, bool discard);

  TermKey* tk_;
  // Decoded keystrokes not yet collected.
  std::deque<std::uint8_t> ready_;
  // The bytes libtermkey holds undecoded, mirrored so they can be inspected.
  std::string seq_;
  // The Linux console's F1–F5 (ESC [ [ A..E) have one letter still to come.
  bool await_fkey_letter_ = false;
};

}  // namespace pc

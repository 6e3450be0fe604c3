// The host's keyboard: the terminal's bytes, read one at a time so that what a keystroke does not
// need stays queued at the terminal, kept apart from the terminal's answers and decoded into the
// PC's character codes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host/answer_fence.h"
#include "pc/host/asker.h"
#include "pc/host/keydecoder.h"
#include "pc/host/terminal.h"
#include "pc/machine/observer.h"

namespace pc {

class KeyReader {
 public:
  // Sleeps until descriptor `fd` has a byte to read or the host clock reaches `deadline`; false
  // where a signal cut the sleep short and nothing more is to be waited for.
  using Wait = std::function<bool(int fd, int64_t deadline)>;

  // An exchange with the terminal, as the reader tells it for what watches the run.
  using Exchange = HostExchange;
  using Heard = std::function<void(const Exchange&)>;

  // Reads keys from `terminal`, decoding them for the terminal type TERM names, and tells `heard`
  // of each exchange with it.
  KeyReader(Terminal& terminal, Heard heard);
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Takes the keyboard: the terminal in raw mode, with the kitty flag once `reading_keys` (where
  // the terminal may be asked anything at all). What the terminal has queued when raw mode begins
  // was typed before the program took it.
  void take(bool reading_keys);
  // Takes it back after a suspend, as it was.
  void take_back();

  // The next keystroke, from what the terminal has sent; never waits. None while a sequence may
  // still go on (until its escape deadline, or the answer to the question it asks the terminal
  // then), or once the terminal has gone away (it is then lost). The first call asks the terminal
  // once, to learn whether and how fast it answers, unless keys were typed ahead.
  std::optional<uint8_t> next();
  // The bytes the terminal sent for the keystroke next() gave last (never an answer's).
  std::string_view key_bytes() const { return last_key_bytes_; }
  // Keystrokes decoded and not handed over yet, oldest first.
  std::vector<uint8_t> held() const;
  // Whether input waits that has not been made into keystrokes: begun sequences or bytes still at
  // the terminal.
  bool input_held() const;
  // Whether input waits, without taking it, after taking the keyboard without the kitty flag (a
  // key that ends a poll is left for the next program). An answer owed is read first, so that it
  // never counts. A terminal that cannot say is lost.
  bool waiting();

  // Pushed bytes may still begin a longer sequence (a lone ESC, say).
  bool pending() const { return decoder_.pending() || fence_.holding(); }
  // When a pending sequence is decoded as it stands: the escape wait after its last byte.
  int64_t escape_deadline() const;

  // Before the terminal is given back: reads an answer it still owes, byte by byte, stopping right
  // after its last byte, so that nothing typed after it is taken; sleeps through `wait` no longer
  // than a few of its round trips. Bytes that come before the answer are keys typed before it:
  // the decoder's, or for Leaving::console_line the line's, up to the end of a line.
  void read_owed(Leaving why, const Wait& wait);
  // The bytes the last read_owed took for a console line, up to the end of a line: the line
  // begins with them. Taken once.
  std::string take_line_start();

 private:
  enum class Read { byte, none, lost };
  // One byte from the terminal, if one is queued.
  Read read_byte(uint8_t& byte);
  // One byte through the fence: a key's on to the decoder (or to `line`), an answer's to the asker.
  void take_byte(uint8_t byte, std::string* line = nullptr);
  // A key's bytes on to the decoder.
  void hand_on(std::string_view bytes);
  // What the fence and the decoder hold decoded as it stands; the next keystroke.
  std::optional<uint8_t> force();
  // Asks the terminal, where it is time to: to learn, or about a lone ESC.
  void ask_if_due();
  // Reads up to the end of an answer begun or owed, waiting through `wait` until `deadline`.
  void read_answer(std::string* line, int64_t deadline, const Wait& wait);
  void typed_ahead(int queued);

  Terminal& terminal_;
  Heard heard_;
  KeyDecoder decoder_;
  AnswerFence fence_;
  Asker asker_;
  bool may_ask_ = false;  // the terminal may be asked (a terminal, and TERM neither unset nor dumb)
  int64_t last_byte_ns_ = 0;    // when the last byte of a key came
  std::string key_bytes_;       // read since the last keystroke was made out
  std::string last_key_bytes_;  // those of the last keystroke
  std::string line_start_;      // a console line's start, read with an answer owed
  int typed_ahead_ = 0;         // bytes queued before the keyboard was taken, not yet read
};

}  // namespace pc

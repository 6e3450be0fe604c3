// The host's keyboard: the terminal's bytes, read one at a time so that what a keystroke does not
// need stays queued at the terminal, handed to the key stream (key_stream.h) with the moment each
// was read, and the terminal asked when the stream says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keys/key_stream.h"
#include "pc/keys/key_terminal.h"
#include "pc/machine/observer.h"

namespace pc {

class KeyReader {
 public:
  // Sleeps until descriptor `fd` has a byte to read or the host clock reaches `deadline`; false
  // where a signal cut the sleep short and nothing more is to be waited for.
  using Wait = std::function<bool(int fd, int64_t deadline)>;
  // Tells what watches the run of an exchange with the terminal.
  using Heard = std::function<void(const HostExchange&)>;

  // Reads keys from `terminal`, decoding them for the terminal type TERM names, and tells `heard`
  // of each exchange with it.
  KeyReader(KeyTerminal& terminal, Heard heard);
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  // Puts the terminal in raw mode, with the kitty flag once `reading_keys` (where the terminal
  // may be asked anything at all). What the terminal has queued when raw mode begins was typed
  // before the program took the keyboard.
  void enter(bool reading_keys);
  // Enters again after a suspend, as it was.
  void resume();

  // What a read of the keyboard found: a keystroke, or none; and whether the terminal is gone
  // (found so by this read, or before), which the caller acts on: it is not given back here.
  struct Next {
    std::optional<uint8_t> key;
    bool lost = false;
  };
  // The next keystroke, from what the terminal has sent; never waits. None while a sequence may
  // still go on (until its escape deadline, or the answer to the question it asks the terminal
  // then). The first call asks the terminal once, to learn whether and how fast it answers,
  // unless keys were typed ahead.
  Next next();
  // The bytes the terminal sent for the keystroke next() gave last (never an answer's).
  std::string_view key_bytes() const { return stream_.key_bytes(); }
  // Keystrokes decoded and not handed over yet, oldest first.
  std::vector<uint8_t> keys_decoded() const { return stream_.decoded(); }
  // The oldest of them, if any.
  std::optional<uint8_t> first_decoded() const { return stream_.first_decoded(); }
  // Whether input waits that has not been made into keystrokes: begun sequences or bytes still at
  // the terminal.
  bool bytes_not_yet_keys() const;

  struct Look {
    bool waiting = false;
    bool lost = false;
  };
  // Whether input waits, without taking it, after entering raw mode without the kitty flag (a key
  // that ends a poll is left for the next program). An answer owed is read first, so that it
  // never counts. A terminal that cannot say is lost.
  Look waiting();

  // When a pending sequence is decided as it stands; INT64_MAX where none is pending.
  int64_t next_deadline() const { return stream_.next_deadline(); }

  struct Owed {
    std::string line_start;  // for a console line: the bytes typed before the line
    bool lost = false;
  };
  // Before the terminal is given back: reads an answer it still owes, byte by byte, stopping right
  // after its last byte, so that nothing typed after it is taken; sleeps through `wait` no longer
  // than a few of its round trips. Bytes that come before the answer are keys typed before it:
  // the stream's, or where the terminal is left for a console line (`console_line`) the line's,
  // up to the end of a line; the line begins with them.
  Owed read_owed(bool console_line, const Wait& wait);

 private:
  // Reads up to the end of an answer begun or owed, waiting through `wait` until `deadline`.
  // False where the terminal was found gone.
  bool read_answer(std::string* line, int64_t deadline, const Wait& wait);
  // Asks the terminal, where the stream says it is time to.
  void ask_if_due();

  KeyTerminal& terminal_;
  Heard heard_;
  bool may_ask_ = false;  // the terminal may be asked (a terminal, and TERM neither unset nor dumb)
  KeyStream stream_;
};

}  // namespace pc

// What the key reader needs of the terminal it reads keys from: its bytes one at a time, how many
// are queued, raw mode, and the question it is asked. The host's Terminal is one; the key road
// knows no more of it than this.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

class KeyTerminal {
 public:
  virtual ~KeyTerminal() = default;

  // There is a terminal at all.
  virtual bool open() const = 0;
  // Its descriptor, to wait on for a byte.
  virtual int fd() const = 0;
  // It went away during the run (a hang-up, EIO).
  virtual bool lost() const = 0;
  // Raw mode is in force.
  virtual bool raw() const = 0;

  enum class Read { byte, none, lost };
  // One byte it has queued, without waiting: none where nothing is queued, lost where it has hung
  // up. Whoever reads acts on a loss.
  virtual Read read_byte(uint8_t& byte) = 0;
  // How many bytes it has queued; -1 where it cannot say (it is gone).
  virtual int queued() const = 0;

  // Raw mode, and the kitty flag once `reading_keys`: the number of bytes queued when raw mode
  // began with this call (typed before the program took it), or -1 where it was raw already.
  virtual int enter_raw(bool reading_keys) = 0;
  // Raw mode again after a suspend, as it was; returns as enter_raw does.
  virtual int resume() = 0;
  // Asks for its device attributes (ESC [ c), sent at once; returns the question's bytes.
  virtual std::string_view ask() = 0;
};

}  // namespace pc

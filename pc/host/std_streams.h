// Standard output and input where they are not the keyboard's terminal (another terminal, a file
// or a pipe): written and read through descriptors that wait where the signals are heard; and the
// standard descriptors a shell left closed, taken by /dev/null.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pc/posix/unique_fd.h"

namespace pc {

class StdStreams {
 public:
  // A closed standard descriptor would be handed to the next file opened, and a program's output
  // would land there. /dev/null takes the place: what goes to a closed output is lost either way.
  static void occupy_closed();

  // Where standard output is not the console, a descriptor of its own for it where it is a pipe, a
  // FIFO or another terminal: opened anew without waiting (reopen_without_waiting), so that a
  // write its reader will not take waits where signals are heard, while the shell's descriptor
  // keeps its flags. A file is written as it is.
  explicit StdStreams(bool stdout_console);

  // Writes to standard output, waiting where its reader does not take the bytes yet as
  // write_all does (`waiting` is called before each wait). False where the rest is lost: a
  // closed pipe, a full disk, or a reader that has not taken the bytes once a signal ends the
  // program.
  bool write(const uint8_t* data, size_t size, void (*waiting)());
  // Reads from standard input once `wait` has found it readable (it sleeps, acting on signals):
  // the bytes read, 0 at its end or on a failure.
  size_t read(uint8_t* data, size_t size, const std::function<void(pollfd&)>& wait);
  // Whether data waits in standard input.
  static bool input_waiting();

 private:
  UniqueFd own_stdout_;
};

}  // namespace pc

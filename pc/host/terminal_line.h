// DOS's line input at the console on the host: the terminal edits the line itself, with its own
// echo, while it is given back to its line editing; the machine's screen and the terminal's view
// take the echo in afterwards, as DOS's echo would have put it there.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "pc/host/terminal.h"

namespace pc {

struct TerminalLine {
  size_t size = 0;    // the bytes of the line in the buffer, CR LF included where it ended
  bool lost = false;  // the terminal hung up: the caller ends the run, nothing was echoed
};

// Reads a line into `data` (at most `size` bytes) from standard input, the console, once the
// terminal is in its own line editing. It begins with `typed`, the bytes typed before the line
// editing took over (read in raw mode with an answer the terminal owed), which the caller has
// echoed already (Terminal::echo) and sent. `wait` sleeps until standard input is readable,
// acting on signals meanwhile. What does not fit is dropped, not left behind; Ctrl-D ends the
// input, and the line then ends without CR LF.
TerminalLine read_terminal_line(Terminal& terminal, std::string_view typed, uint8_t* data,
                                size_t size, const std::function<void(pollfd&)>& wait);

}  // namespace pc

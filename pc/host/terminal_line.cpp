#include "pc/host/terminal_line.h"

#include <unistd.h>

#include <cerrno>

#include "pc/devices/screen.h"
#include "pc/machine/machine.h"

namespace pc {
namespace {

// The terminal echoed a console line as it was typed: the machine's screen takes it in too.
size_t echoed(Terminal& terminal, const uint8_t* line, size_t size) {
  Screen& screen = machine().screen;
  for (size_t i = 0; i < size; ++i) screen_teletype(screen, line[i]);
  terminal.echoed(line, size);
  return size;
}

// DOS ends a console line with CR LF, where it fits.
size_t end_line(Terminal& terminal, uint8_t* data, size_t size, size_t got) {
  if (got + 2 <= size) {
    data[got++] = '\r';
    data[got++] = '\n';
  }
  return echoed(terminal, data, got);
}

}  // namespace

TerminalLine read_terminal_line(Terminal& terminal, std::string_view typed, uint8_t* data,
                                size_t size, const std::function<void(pollfd&)>& wait) {
  size_t got = 0;
  for (const char c : typed) {
    if (c == '\r' || c == '\n') return {.size = end_line(terminal, data, size, got)};
    if (got + 2 < size) data[got++] = static_cast<uint8_t>(c);
  }
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    wait(fd);
    uint8_t chunk[256];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // Ctrl-D ends the input; a terminal that went away ends the program.
      if (terminal.hung_up()) return {.size = got, .lost = true};
      return {.size = echoed(terminal, data, got)};
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') return {.size = end_line(terminal, data, size, got)};
      // What does not fit is dropped, not left behind.
      if (got + 2 < size) data[got++] = chunk[i];
    }
  }
}

}  // namespace pc

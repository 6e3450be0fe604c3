/*
 * Gathers keystrokes into the caller's buffer and echoes just those it keeps; Enter leaves the
 * loop, and CR LF is added after it.
 */
#include "pc/machine/console_line.h"

#include "pc/devices/screen.h"
#include "pc/machine/machine.h"

namespace pc {

size_t edit_console_line(uint8_t* data, size_t size,
                         const std::function<std::optional<uint8_t>()>& next_key) {
  Screen& screen = machine().screen;
  size_t got = 0;
  for (;;) {
    const std::optional<uint8_t> code = next_key();
    if (!code) return got;  // the input ended
    if (*code == '\r') break;
    if (*code == '\b') {
      if (got > 0) {
        --got;
        for (uint8_t b : {'\b', ' ', '\b'}) screen_teletype(screen, b);
      }
    } else if (*code != 0 && got + 2 < size) {
      // Two bytes stay free for CR LF: a size of 10 takes 8 characters, and further ones are
      // dropped without echo.
      data[got++] = *code;
      screen_teletype(screen, *code);
    }
  }
  screen_teletype(screen, '\r');
  screen_teletype(screen, '\n');
  data[got++] = '\r';
  data[got++] = '\n';
  return got;
}

}  // namespace pc

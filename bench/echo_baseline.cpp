// bench_echo: the least a program can do with a key in a terminal, as a floor for the key
// latencies of keyecho and keycode. It puts the terminal in raw mode, blocks in read(2) for one
// byte at a time and writes the byte's code as two decimal digits at row 2, column 2 (from 1),
// where keyecho shows them. ESC ends it.
//
//   bench_echo [WRITES]    WRITES 1 (default): the answer in one write; 4: in four, one for each
//                          of keyecho's BIOS calls (cursor, units digit, cursor, tens digit)
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool put(const char* text) {
  return write(STDOUT_FILENO, text, std::strlen(text)) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool split = argc > 1 && std::atoi(argv[1]) == 4;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::fputs("bench_echo: standard input is not a terminal\n", stderr);
    return 1;
  }
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const char clear[] = "\x1b[H\x1b[2J";
  if (write(STDOUT_FILENO, clear, sizeof clear - 1) < 0) return 1;
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n <= 0 || byte == 27) break;
    const char tens[] = {static_cast<char>('0' + byte / 10 % 10), '\0'};
    const char units[] = {static_cast<char>('0' + byte % 10), '\0'};
    bool ok = true;
    if (split) {
      ok = put("\x1b[2;3H") && put(units) && put("\x1b[2;2H") && put(tens);
    } else {
      char out[16];
      std::snprintf(out, sizeof out, "\x1b[2;2H%s%s", tens, units);
      ok = put(out);
    }
    if (!ok) break;
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return 0;
}

// answer_probe: a child for the harness's own tests, which asks the terminal and reports what it
// reads, and when. Its arguments are steps, taken in order:
//
//   ask        writes ESC [ c (Primary Device Attributes) and says "ask"
//   read:MS    reads for MS milliseconds, reporting every read
//   wait       reads once, whenever a byte comes (at most 10 s), and reports it
//   sleep:MS   reads nothing for MS milliseconds
//
// A read is reported with the milliseconds since the last ask (or the start) and its bytes in hex:
//
//   read 150.2 1b5b3f313b3263
//
// The terminal is in raw mode meanwhile, and set back as it was at the end with TCSANOW, so that
// whatever the probe did not read stays queued. The last line is "end".
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void say(const std::string& line) {
  const std::string out = line + "\r\n";
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads what has come, if anything comes within `timeout_ms`, and reports it; false if nothing did.
bool read_once(double since, int timeout_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  unsigned char buf[256];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) return false;
  char line[64 + 2 * sizeof buf];
  int used = std::snprintf(line, 64, "read %.1f ", now_ms() - since);
  for (ssize_t i = 0; i < n; ++i) used += std::snprintf(line + used, 3, "%02x", buf[i]);
  say(line);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::fputs("answer_probe: not a terminal\n", stderr);
    return 2;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);

  double since = now_ms();
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "ask") == 0) {
      since = now_ms();
      if (write(STDOUT_FILENO, "\x1b[c", 3) != 3) break;
      say("ask");
    } else if (std::strncmp(step, "read:", 5) == 0) {
      const double until = now_ms() + std::atof(step + 5);
      for (double left = until - now_ms(); left > 0; left = until - now_ms())
        read_once(since, static_cast<int>(left) + 1);
    } else if (std::strcmp(step, "wait") == 0) {
      read_once(since, 10000);
    } else if (std::strncmp(step, "sleep:", 6) == 0) {
      usleep(static_cast<useconds_t>(std::atof(step + 6) * 1000));
    } else {
      std::fprintf(stderr, "answer_probe: no step %s\n", step);
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return 2;
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  say("end");
  return 0;
}

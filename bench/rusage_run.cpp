// bench_rusage: runs a program as its child and, once the child has ended, writes what the child
// cost to REPORT: "cpu_user_s cpu_sys_s wall_s status", the times from wait4's rusage and the wall
// time from fork to the child's end. It then ends as the child did.
//
//   bench_rusage REPORT PROGRAM [ARGUMENT ...]
//
// It stays in the terminal's session and process group, so the child has the same controlling
// terminal and stays in the foreground.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

double monotonic_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bench_rusage REPORT PROGRAM [ARGUMENT ...]\n", stderr);
    return 2;
  }
  // Signals from the terminal reach the child as well; the child decides, we only report.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  const double start = monotonic_s();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("bench_rusage: fork");
    return 1;
  }
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execv(argv[2], argv + 2);
    std::perror("bench_rusage: exec");
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::perror("bench_rusage: wait4");
      return 1;
    }
  }
  const double wall = monotonic_s() - start;
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%.6f %.6f %.6f %d\n", seconds(ru.ru_utime), seconds(ru.ru_stime), wall,
                 status);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

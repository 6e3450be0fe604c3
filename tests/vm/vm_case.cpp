// Runs one scenario of tests/vm/cases: a program on the virtual machine with the case's script,
// its transcript compared with the case's expected one.
//
//   vm_case PROGRAM DIR/NAME.script     expects DIR/NAME.transcript
//
// A line "# args: A B …" in the script gives the program its arguments (the script reader takes it
// for a comment). On a difference it prints a unified diff, expected against actual, and fails.
// With REWRITE_TRANSCRIPTS=1 in the environment it writes the actual transcript over the expected
// one instead, for a change that is meant.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/scratch_files.h"
#include "vm_run.h"

extern char** environ;

namespace {

// The whole file at `path`, where there is one to read.
bool read_file(const std::string& path, std::string& text) {
  if (!std::filesystem::is_regular_file(path)) return false;
  text = testfiles::read_file(path);
  return true;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The words of the script's "# args:" line, if it has one.
std::vector<std::string> arguments(const std::string& script) {
  static const std::string kArgs = "# args:";
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, kArgs.size(), kArgs) != 0) continue;
    std::istringstream words(line.substr(kArgs.size()));
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    return args;
  }
  return {};
}

// Prints `diff -u` of the expected file against the actual text.
void print_diff(const std::string& expected_path, const std::string& actual) {
  char actual_path[] = "/tmp/realmode-case-XXXXXX";
  const int fd = mkstemp(actual_path);
  if (fd < 0 || !write_file(actual_path, actual)) {
    std::cout << "actual transcript:\n" << actual;
    return;
  }
  close(fd);
  const std::string expected_label = expected_path + " (expected)";
  const char* argv[] = {"diff",
                        "-u",
                        "--label",
                        expected_label.c_str(),
                        "--label",
                        "(actual)",
                        expected_path.c_str(),
                        actual_path,
                        nullptr};
  std::cout.flush();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "diff", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
    std::cout << "(no diff to show it with) actual transcript:\n" << actual;
  }
  unlink(actual_path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vm_case PROGRAM DIR/NAME.script\n";
    return 2;
  }
  const std::string program = argv[1], script_path = argv[2];
  const std::string suffix = ".script";
  if (script_path.size() <= suffix.size() ||
      script_path.compare(script_path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    std::cerr << "vm_case: " << script_path << " is not a .script file\n";
    return 2;
  }
  const std::string expected_path =
      script_path.substr(0, script_path.size() - suffix.size()) + ".transcript";
  std::string script;
  if (!read_file(script_path, script)) {
    std::cerr << "vm_case: cannot read " << script_path << "\n";
    return 2;
  }
  const vmtest::Transcript t = vmtest::run(program, script, arguments(script));
  if (t.text.empty()) {
    std::cout << "the run gave no transcript: " << t.end << "\n";
    return 1;
  }
  const char* rewrite = std::getenv("REWRITE_TRANSCRIPTS");
  if (rewrite && std::string(rewrite) == "1") {
    std::string old;
    if (read_file(expected_path, old) && old == t.text) return 0;
    if (!write_file(expected_path, t.text)) {
      std::cerr << "vm_case: cannot write " << expected_path << "\n";
      return 2;
    }
    std::cout << "rewrote " << expected_path << "\n";
    return 0;
  }
  std::string expected;
  if (!read_file(expected_path, expected)) {
    std::cout << "no expected transcript " << expected_path
              << "; REWRITE_TRANSCRIPTS=1 writes it from this run (then check it by hand)\n";
    return 1;
  }
  if (expected == t.text) return 0;
  std::cout << "the transcript differs from " << expected_path << ":\n";
  print_diff(expected_path, t.text);
  std::cout << "if the change is meant: REWRITE_TRANSCRIPTS=1 ctest --preset default -R "
               "'^vm/' rewrites the expected transcripts\n";
  return 1;
}

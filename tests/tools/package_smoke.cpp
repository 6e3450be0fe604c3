// package_smoke PROGRAM...: runs each of the programs named by path (washcycle, tickrace, keyecho
// or keycode, as their file names say) in a pseudo-terminal, types at it and reads its screen back,
// as a first look at binaries that were built or unpacked somewhere else. Prints a line for each
// and exits 1 if any of them did not do what it does.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "pty_session.h"

namespace {

using e2e::PtySession;
using namespace std::chrono_literals;

// Why a program failed its check, with its screen; empty when it passed.
using Check = std::function<std::string(PtySession&)>;

std::string failed(const char* what, const PtySession& s) {
  return std::string(what) + "\n" + s.screen_dump();
}

// The end of a run: the program ends by itself, with status 0.
std::string ends_cleanly(PtySession& s) {
  if (!s.wait_exit(5s)) return failed("did not end", s);
  if (s.exit_code() != 0) return failed("ended with another status than 0", s);
  return {};
}

// Every phase line in order, then the line of input it waits for.
std::string washcycle(PtySession& s) {
  for (const char* line : {"napoustim vodu", ">", "<", "vypoustim vodu", "konec"}) {
    if (!s.wait_for_text(line, 10s)) return failed("no phase line on the screen", s);
  }
  if (!s.send("\r")) return failed("took no Enter", s);
  return ends_cleanly(s);
}

// Both clocks as hh:mm:ss in columns 10 to 17 of rows 9 and 10, until a key.
std::string tickrace(PtySession& s) {
  const auto clock = [&](int row) {
    const std::string text = s.row(row);
    return text.size() == 17 && text[11] == ':' && text[14] == ':';
  };
  const auto clocks = [&] { return clock(8) && clock(9); };
  if (!s.wait_for(clocks)) return failed("no clocks on rows 9 and 10", s);
  if (!s.send("q")) return failed("took no key", s);
  return ends_cleanly(s);
}

// The last two digits of a's code, 97, in row 1, then ESC's, 27, as it ends.
std::string keyecho(PtySession& s) {
  if (!s.wait_raw()) return failed("never read keys", s);
  if (!s.send("a") || !s.wait_for([&] { return s.row(1) == " 97"; })) return failed("no 97", s);
  if (!s.send("\x1b") || !s.wait_for([&] { return s.row(1) == " 27"; })) return failed("no 27", s);
  return ends_cleanly(s);
}

// A key's code right-aligned in the top-left corner, then ESC ends it.
std::string keycode(PtySession& s) {
  if (!s.wait_raw()) return failed("never read keys", s);
  if (!s.send("d") || !s.wait_for([&] { return s.row(0) == "100"; })) return failed("no 100", s);
  if (!s.send("\x1b")) return failed("took no ESC", s);
  return ends_cleanly(s);
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, Check> checks = {
      {"washcycle", washcycle}, {"tickrace", tickrace}, {"keyecho", keyecho}, {"keycode", keycode}};
  if (argc < 2) {
    std::fprintf(stderr, "usage: package_smoke PROGRAM...  (paths of washcycle, tickrace, ...)\n");
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const std::string name = std::filesystem::path(path).filename();
    const auto check = checks.find(name);
    if (check == checks.end()) {
      std::fprintf(stderr, "package_smoke: %s is none of the four programs\n", path.c_str());
      return 2;
    }
    std::string why;
    try {
      PtySession s({path});
      why = check->second(s);
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (why.empty()) {
      std::printf("%s: ok\n", path.c_str());
    } else {
      std::printf("%s: %s\n", path.c_str(), why.c_str());
      status = 1;
    }
  }
  return status;
}

// Runs a program on the virtual machine with a script and reads back its transcript.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmtest {

struct Write {
  uint64_t tick = 0;
  std::string where;  // "console" or "file"
  std::string bytes;
  bool operator==(const Write&) const = default;
};

struct Transcript {
  std::string text;  // the whole transcript, for failure messages
  std::vector<Write> writes;
  std::vector<Write> reads;
  uint64_t end_tick = 0;
  std::string end;          // why the run ended
  std::string exit_status;  // "0", or "none, still running"
  std::string vector_1c;    // "F000:FF53 (BIOS)"
  uint32_t count = 0;
  std::vector<int> keys_unread;
  int mode = -1;
  int cursor_row = -1, cursor_col = -1;
  std::vector<std::string> screen;  // 25 rows of 80 glyphs, UTF-8
  std::string file;                 // what redirected standard output received

  // Row r of the screen with trailing blanks removed.
  std::string row(int r) const;
  // The glyph at row r, column c.
  std::string cell(int r, int c) const;
  // The console and file writes joined, in order.
  std::string output() const;
};

// Runs `binary` with `args` on the virtual machine given by `script`. A run that cannot start or
// whose transcript cannot be read gives a transcript whose `end` says so.
Transcript run(const std::string& binary, const std::string& script,
               const std::vector<std::string>& args = {});

}  // namespace vmtest

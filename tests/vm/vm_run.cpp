/*
 * Starts the program in a child process whose environment names a script file and a transcript
 * file in a scratch directory, waits for it, then reads the transcript into the fields of a
 * Transcript. Parsing goes line by line: a known prefix picks the field, and quoted values are
 * decoded back to bytes. The accessors work on those parsed fields alone. An empty transcript is
 * not parsed; the end field then tells why there is none.
 */
#include "vm_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/scratch_files.h"

namespace vmtest {
namespace {

// The bytes of a C string literal as the transcript writes them.
std::string unquote(const std::string& s) {
  std::string out;
  // Text without a quote at both ends is returned unchanged, so a bare word passes through.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return s;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // Stepping past the backslash consumes the escaped character here, so an escaped quote or
    // backslash reaches the default case and stands for itself.
    const char e = s[++i];
    switch (e) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x':
        // Takes exactly two hex digits: \x1B gives byte 27. Adding 2 leaves i on the last digit,
        // and the loop's own step moves past it.
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: out += e; break;
    }
  }
  return out;
}

// Sets rest only on a match, so the chain of tests in parse can share one string.
bool starts(const std::string& line, const char* prefix, std::string& rest) {
  const std::string p = prefix;
  if (line.compare(0, p.size(), p) != 0) return false;
  rest = line.substr(p.size());
  return true;
}

// "@12 console \"...\"" into a Write.
Write parse_io(const std::string& rest) {
  Write w;
  // In @12 console "ok" the spaces are at 3 and 11, giving tick 12, where console, and the
  // remainder as bytes, which may hold spaces of its own.
  const size_t space = rest.find(' ');
  const size_t space2 = rest.find(' ', space + 1);
  w.tick = std::stoull(rest.substr(1, space - 1));
  w.where = rest.substr(space + 1, space2 - space - 1);
  w.bytes = unquote(rest.substr(space2 + 1));
  return w;
}

void parse(Transcript& t) {
  std::istringstream in(t.text);
  std::string line, rest;
  bool screen = false;
  while (std::getline(in, line)) {
    // The first line without a bar in its third place ends the screen block and is then tested
    // against the prefixes below.
    if (screen && line.size() > 3 && line[2] == '|') {
      std::string row = line.substr(3);
      // Only the closing bar goes; a bar drawn in the last column stays.
      if (!row.empty() && row.back() == '|') row.pop_back();
      t.screen.push_back(row);
      continue;
    }
    screen = false;
    if (starts(line, "write ", rest)) {
      t.writes.push_back(parse_io(rest));
    } else if (starts(line, "read ", rest)) {
      t.reads.push_back(parse_io(rest));
    } else if (starts(line, "end @", rest)) {
      const size_t colon = rest.find(": ");
      t.end_tick = std::stoull(rest.substr(0, colon));
      t.end = rest.substr(colon + 2);
    } else if (starts(line, "exit status: ", rest)) {
      t.exit_status = rest;
    } else if (starts(line, "vector 1Ch: ", rest)) {
      t.vector_1c = rest;
    } else if (starts(line, "timer count: ", rest)) {
      t.count = static_cast<uint32_t>(std::stoul(rest));
    } else if (starts(line, "keys unread:", rest)) {
      std::istringstream keys(rest);
      std::string k;
      while (keys >> k) {
        // The word none marks an empty list and would make stoi throw.
        if (k != "none") t.keys_unread.push_back(std::stoi(k));
      }
    } else if (starts(line, "video mode: ", rest)) {
      t.mode = std::stoi(rest);
    } else if (starts(line, "cursor: row ", rest)) {
      t.cursor_row = std::stoi(rest);
      t.cursor_col = std::stoi(rest.substr(rest.find("column ") + 7));
    } else if (line == "screen:") {
      screen = true;
    } else if (starts(line, "file: ", rest)) {
      t.file = unquote(rest);
    }
  }
}

// Splits a UTF-8 row into its glyphs.
std::vector<std::string> glyphs(const std::string& row) {
  std::vector<std::string> out;
  for (size_t i = 0; i < row.size();) {
    // The lead byte gives the sequence length: E2h starts a glyph of three bytes.
    size_t len = 1;
    const auto b = static_cast<unsigned char>(row[i]);
    if (b >= 0xF0)
      len = 4;
    else if (b >= 0xE0)
      len = 3;
    else if (b >= 0xC0)
      len = 2;
    out.push_back(row.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::string Transcript::row(int r) const {
  if (r < 0 || static_cast<size_t>(r) >= screen.size()) return "<no row>";
  std::string s = screen[static_cast<size_t>(r)];
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Transcript::cell(int r, int c) const {
  if (r < 0 || static_cast<size_t>(r) >= screen.size()) return "<no row>";
  // Columns count glyphs, not bytes, since box-drawing characters take several bytes each.
  const auto g = glyphs(screen[static_cast<size_t>(r)]);
  if (c < 0 || static_cast<size_t>(c) >= g.size()) return "<no cell>";
  return g[static_cast<size_t>(c)];
}

std::string Transcript::output() const {
  std::string s;
  for (const auto& w : writes) s += w.bytes;
  return s;
}

Transcript run(const std::string& binary, const std::string& script,
               const std::vector<std::string>& args) {
  Transcript t;
  const testfiles::ScratchDir scratch;
  const char* dir = scratch.path().c_str();
  if (scratch.path().empty()) {
    t.end = "no temporary directory";
    return t;
  }
  const std::string script_path = scratch.write("script", script);
  const std::string transcript_path = scratch.path() + "/transcript";

  const pid_t pid = fork();
  // The variables are set after the fork, so the test process keeps its own environment.
  if (pid == 0) {
    setenv("REALMODE_VM", script_path.c_str(), 1);
    setenv("REALMODE_TRANSCRIPT", transcript_path.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir, 1);  // whatever the machine keeps stays in the test's directory
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  t.text = testfiles::read_file(transcript_path);
  if (t.text.empty()) {
    // This is the raw wait status, not the exit code: on Linux an exit with 127 shows as 32512.
    t.end = "no transcript (status " + std::to_string(status) + ")";
  } else {
    parse(t);
  }
  return t;
}

}  // namespace vmtest

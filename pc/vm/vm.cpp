// The virtual machine: a scripted keyboard, a virtual clock that jumps to the next event whenever
// the program waits, and a transcript of the run at the end. Deterministic, for tests.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/machine/backend.h"
#include "pc/devices/cp437.h"
#include "pc/machine/machine.h"
#include "pc/services/services.h"
#include "pc/devices/vector_table.h"
#include "pc/vm/vm_script.h"

namespace pc {
namespace {

uint8_t to_bcd(int v) {
  return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

// Bytes as a C string literal: printable ASCII as it is, everything else escaped.
std::string quoted(const uint8_t* data, size_t size) {
  std::string s = "\"";
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    switch (c) {
      case '\r': s += "\\r"; break;
      case '\n': s += "\\n"; break;
      case '\t': s += "\\t"; break;
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          s += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          s += hex;
        }
    }
  }
  return s + "\"";
}

class VirtualMachine final : public Backend {
 public:
  explicit VirtualMachine(Script script) : script_(std::move(script)) {}

  void power_on(Machine& m) override {
    m.timer.count = script_.count;
    m.screen.owned = true;  // the virtual screen is shown whole in the transcript
  }

  int64_t now_ns() override { return now_; }
  void hold_ticks() override {}
  void release_ticks() override {}
  void ticks_changed() override {}
  void break_checking() override {}

  void rtc_time(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) override {
    if (script_.rtc_fixed) {
      hours = script_.rtc_bytes[0];
      minutes = script_.rtc_bytes[1];
      seconds = script_.rtc_bytes[2];
      return;
    }
    const int64_t t =
        (script_.hours * 3600 + script_.minutes * 60 + script_.seconds + now_ / 1'000'000'000) %
        86400;
    hours = to_bcd(static_cast<int>(t / 3600));
    minutes = to_bcd(static_cast<int>(t / 60 % 60));
    seconds = to_bcd(static_cast<int>(t % 60));
  }

  std::optional<uint8_t> fetch_key() override {
    if (!key_due()) return std::nullopt;
    return script_.keys[next_key_++].code;
  }

  bool keyboard_present() override { return true; }

  bool input_waiting(bool console) override {
    return console ? key_due() : stdin_used_ < script_.stdin_text.size();
  }

  void idle(Wake wake) override {
    if (key_due()) return;
    Machine& m = machine();
    if (wake == Wake::key_or_tick && m.timer.delivered.load() != ticks_seen_) {
      // As on the host: a program that has not looked since the last tick gets its pass first.
      ticks_seen_ = m.timer.delivered.load();
      return;
    }
    if (wake == Wake::key && next_key_ == script_.keys.size())
      end_run("waiting for a key, none left");
    if (m.timer.delivered.load() >= script_.limit) end_run("tick limit reached");
    now_ = timer_moment(m.timer, m.timer.delivered.load() + 1);
    timer_deliver(m.timer, now_);
    ticks_seen_ = m.timer.delivered.load();
  }

  void screen_changed(const Screen&) override {}
  void teletype_shown(const Screen&, uint8_t) override {}

  bool stdout_is_console() override { return script_.stdout_console; }
  bool stdin_is_console() override { return script_.stdin_console; }

  void console_written(const uint8_t* data, size_t size) override {
    log_ << "write @" << tick() << " console " << quoted(data, size) << "\n";
  }

  bool write_stdout(const uint8_t* data, size_t size) override {
    log_ << "write @" << tick() << " file " << quoted(data, size) << "\n";
    file_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }

  size_t read_stdin(uint8_t* data, size_t size) override {
    size_t n = 0;
    while (n < size && stdin_used_ < script_.stdin_text.size()) {
      data[n++] = static_cast<uint8_t>(script_.stdin_text[stdin_used_++]);
    }
    log_ << "read @" << tick() << " file " << quoted(data, n) << "\n";
    return n;
  }

  // DOS's line input at the console: keystrokes echoed through the teletype until Enter.
  size_t read_console_line(uint8_t* data, size_t size) override {
    Machine& m = machine();
    size_t got = 0;
    for (;;) {
      fill_keyboard();
      const auto key = keyboard_take(m.keyboard);
      if (!key) {
        idle(Wake::key);
        continue;
      }
      const auto code = static_cast<uint8_t>(*key & 0xFF);
      if (code == '\r') break;
      if (code == '\b') {
        if (got > 0) {
          --got;
          for (uint8_t b : {'\b', ' ', '\b'}) teletype_byte(m, b);
        }
      } else if (code != 0 && got + 2 < size) {
        data[got++] = code;
        teletype_byte(m, code);
      }
    }
    teletype_byte(m, '\r');
    teletype_byte(m, '\n');
    data[got++] = '\r';
    data[got++] = '\n';
    log_ << "read @" << tick() << " console " << quoted(data, got) << "\n";
    return got;
  }

  void power_off(int status, int signal) override {
    if (signal == 0) {
      end_ = "the program returned";
    } else if (end_.empty()) {
      end_ = signal == SIGINT ? "break (Ctrl-C)" : "ended by signal " + std::to_string(signal);
    }
    write_transcript(status, signal == 0);
  }

 private:
  uint64_t tick() { return machine().timer.delivered.load(); }

  bool key_due() {
    const bool due = next_key_ < script_.keys.size() && script_.keys[next_key_].tick <= tick();
    // As a terminal does once DOS checks for it: Ctrl-C is a break the moment it is typed.
    if (due && script_.keys[next_key_].code == 3 && machine().break_enabled) {
      ++next_key_;
      terminate_program(SIGINT);
    }
    return due;
  }

  // The program would wait for ever: the run stops here, with the program still in it.
  [[noreturn]] void end_run(const char* why) {
    end_ = why;
    write_transcript(0, false);
    std::_Exit(0);
  }

  void write_transcript(int status, bool returned) {
    Machine& m = machine();
    std::ostringstream t;
    t << "machine: virtual\n";
    char line[128];
    std::snprintf(line, sizeof line, "start: %02d:%02d:%02d, count %u, stdout %s, stdin %s\n",
                  script_.hours, script_.minutes, script_.seconds, script_.count,
                  script_.stdout_console ? "console" : "file",
                  script_.stdin_console ? "console" : "file");
    t << line << log_.str();
    t << "end @" << tick() << ": " << end_ << "\n";
    if (returned || end_.rfind("break", 0) == 0) {
      t << "exit status: " << status << "\n";
    } else {
      t << "exit status: none, still running\n";
    }
    describe_far(vector_get(0x1C), line, sizeof line);
    t << "vector 1Ch: " << line << "\n";
    t << "timer count: " << m.timer.count << "\n";
    t << "keys unread:";
    KeyboardBuffer rest = m.keyboard;
    int unread = 0;
    while (auto key = keyboard_take(rest)) t << " " << (*key & 0xFF), ++unread;
    for (size_t i = next_key_; i < script_.keys.size(); ++i)
      t << " " << int{script_.keys[i].code}, ++unread;
    if (unread == 0) t << " none";
    t << "\nvideo mode: " << int{m.screen.mode} << "\n";
    t << "cursor: row " << m.screen.row << ", column " << m.screen.col << "\n";
    t << "screen:\n";
    for (int r = 0; r < kScreenRows; ++r) {
      std::snprintf(line, sizeof line, "%02d|", r);
      std::string row = line;
      for (int c = 0; c < kScreenCols; ++c)
        cp437::append_utf8(row, cp437::to_unicode(m.screen.at(r, c).ch));
      t << row << "|\n";
    }
    if (!script_.stdout_console) {
      t << "file: " << quoted(reinterpret_cast<const uint8_t*>(file_.data()), file_.size()) << "\n";
    }
    const std::string text = t.str();
    const char* path = std::getenv("REALMODE_TRANSCRIPT");
    int fd = STDOUT_FILENO;
    if (path && *path) fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (size_t done = 0; fd >= 0 && done < text.size();) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (fd != STDOUT_FILENO && fd >= 0) close(fd);
  }

  Script script_;
  int64_t now_ = 0;
  size_t next_key_ = 0;
  uint64_t ticks_seen_ = UINT64_MAX;  // none yet: the first poll returns at once
  size_t stdin_used_ = 0;
  std::ostringstream log_;
  std::string file_;
  std::string end_;
};

}  // namespace

Backend* make_virtual_backend(const char* script_path) {
  std::ifstream in(script_path);
  if (!in) {
    std::fprintf(stderr, "realmode: cannot read the machine script %s\n", script_path);
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  Script script;
  std::string error;
  if (!parse_script(text.str(), script, error)) {
    std::fprintf(stderr, "realmode: %s: %s\n", script_path, error.c_str());
    return nullptr;
  }
  return new VirtualMachine(std::move(script));
}

}  // namespace pc

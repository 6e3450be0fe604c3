// End-to-end harness: runs a real program in a pseudo-terminal and reads the
// screen it draws back through libvterm, as an xterm-like terminal would show it.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

struct Options {
  int rows = 25;
  int cols = 80;
  // "NAME=value" entries added to the inherited environment, overriding it.
  // TERM is xterm-256color unless set here; LINES and COLUMNS are dropped from
  // the inherited environment because they would contradict the pty's size.
  std::vector<std::string> env;
  // Names removed from the child's environment; applied after `env`, so a
  // name listed in both ends up unset (this is also how to drop TERM).
  std::vector<std::string> unset;
  // Working directory of the child; empty keeps the caller's.
  std::string cwd;
  // After a send that ends in a lone ESC byte, the next send waits this long so
  // that the program's key decoder sees ESC as a key of its own, not as Alt+key.
  std::chrono::milliseconds esc_pause{100};
};

class PtySession {
 public:
  // A colour as the terminal stores it for a cell.
  struct Colour {
    bool is_default = true;   // the terminal's default colour (never set, or SGR 39/49)
    bool is_indexed = false;  // a palette colour (SGR 30-37, 90-97, 38;5;n ...)
    std::uint8_t index = 0;   // palette index, meaningful when is_indexed
    std::uint8_t red = 0, green = 0, blue = 0;  // as rendered with libvterm's palette
  };
  // The rendition of one cell.
  struct Attrs {
    Colour fg, bg;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool blink = false;
    bool reverse = false;
  };

  // Starts argv (argv[0] looked up in the child's PATH when it has no '/') in a
  // new pseudo-terminal of the given size, which becomes the child's controlling
  // terminal and its stdin, stdout and stderr; throws std::system_error if the
  // pty cannot be made. If exec fails the child says so on the pty and exits 127.
  explicit PtySession(std::vector<std::string> argv, Options options = {});
  // Kills the child's process group (SIGKILL) and reaps the child if it is still running.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Writes bytes as if typed, reading the child's output meanwhile so neither
  // side can stall the other; false if they could not all be written in 10 s.
  bool send(std::string_view bytes);
  // Sends what libvterm's keyboard sends for the key, honouring the modes the
  // child set (application cursor keys and so on).
  bool send_key(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);
  // Sends a character with modifiers as libvterm's keyboard encodes it (Ctrl+C, Alt+x ...).
  bool send_char(std::uint32_t codepoint, VTermModifier mod = VTERM_MOD_NONE);

  // Reads output until done() holds and no byte has come for 20 ms (or output
  // has not settled within 500 ms while done() keeps holding); false on timeout
  // or when the child is gone and done() still does not hold.
  bool wait_for(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits, as wait_for does, until the text appears somewhere on the screen.
  bool wait_for_text(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the child's terminal has ICANON clear (raw or cbreak mode).
  bool wait_raw(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the child's terminal has ICANON set again.
  bool wait_cooked(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads output until the pty reports end of output and the child is reaped;
  // if processes left behind keep the pty open, until output is quiet instead.
  bool wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // True once the child has been reaped.
  bool exited() const { return reaped_; }
  // The raw status from waitpid, or -1 while the child has not been reaped.
  int exit_status() const { return reaped_ ? status_ : -1; }
  // True when the child was reaped after calling exit.
  bool exited_normally() const;
  // The child's exit code, or -1 if it has not exited normally.
  int exit_code() const;
  // The signal that killed the child, or 0 if none did.
  int term_signal() const;

  // Text of row r (0-based) as UTF-8, trailing blanks trimmed; throws std::out_of_range.
  std::string row(int r) const;
  // All rows, trimmed, joined with '\n'.
  std::string text() const;
  // True when the text appears within one row of the screen.
  bool contains(std::string_view text) const;
  // Glyph of one cell as UTF-8: " " for a blank or erased cell, "" for the
  // right half of a double-width glyph; throws std::out_of_range.
  std::string cell(int r, int c) const;
  // Colours and rendition of one cell; throws std::out_of_range.
  Attrs attrs(int r, int c) const;
  // Cursor position as (row, col), 0-based.
  std::pair<int, int> cursor() const;
  // Whether the child has left the cursor visible (DECTCEM).
  bool cursor_visible() const { return cursor_visible_; }
  // Whether the alternate screen (mode 1049/47) is showing.
  bool altscreen() const { return altscreen_; }
  // Screen size as (rows, cols).
  std::pair<int, int> size() const { return {rows_, cols_}; }

  // The child's current terminal settings (tcgetattr on the master).
  struct termios termios() const;
  // Every byte the child has written so far.
  const std::string& output() const { return output_; }
  // The whole screen in a frame, with the cursor and the child's state, for failure messages.
  std::string screen_dump() const;

  // Process id of the child, which leads its own session and process group.
  pid_t pid() const { return pid_; }
  // The pty master, for anything this class does not cover.
  int master_fd() const { return master_; }

  // Changes the terminal size; the kernel sends SIGWINCH to the child's foreground group.
  void resize(int rows, int cols);
  // Closes the pty master, as a terminal emulator does when its window is closed: the kernel hangs
  // the terminal up. The screen stays readable; nothing more can be sent.
  void hang_up();

 private:
  static void on_output(const char* bytes, std::size_t len, void* user);
  static int on_termprop(VTermProp prop, VTermValue* val, void* user);
  // Reads what the master has, waiting up to `wait` for something to happen.
  void pump(std::chrono::microseconds wait);
  void flush_pending();
  void try_reap();
  bool write_all(std::string_view bytes);
  void esc_pause();
  VTermScreenCell get_cell(int r, int c) const;

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  bool eof_ = false;
  int rows_;
  int cols_;
  bool cursor_visible_ = true;
  bool altscreen_ = false;
  std::chrono::milliseconds esc_pause_;
  std::chrono::steady_clock::time_point last_byte_;
  std::chrono::steady_clock::time_point esc_until_{};
  std::string output_;
  std::string runtime_dir_;  // the child's own XDG_RUNTIME_DIR, unless the options gave one
  std::string pending_;      // answers and keys from libvterm not yet written to the master
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  VTermScreenCallbacks callbacks_{};
};

// The first child of process `parent` (the program a shell started), waiting up to 2 s for it to
// appear; 0 if none did.
pid_t child_of(pid_t parent);
// True when process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool process_ended(pid_t pid);
// Waits up to `timeout` for process `pid` to end; true when it did.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout);

// True when the two settings agree on every flag, speed and control character
// a program can change (kernel-kept state bits such as PENDIN are ignored).
bool same_termios(const struct termios& a, const struct termios& b);
// The settings as flag names and control characters, for failure messages.
std::string describe_termios(const struct termios& t);

}  // namespace e2e

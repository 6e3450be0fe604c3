// The controlling terminal, the tty: its modes (raw while the program has it, the kitty keyboard
// flag while the program reads keys), its bytes read one at a time, the output gathered and
// flushed, and the one way it is given back. What it shows of the machine's screen, and how that
// is drawn, is its TerminalScreen's (terminal_screen.h); the terminal sends what that draws.
#pragma once

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/devices/screen.h"
#include "pc/host/terminal_screen.h"
#include "pc/keys/key_terminal.h"
#include "pc/posix/unique_fd.h"

namespace pc {

// Why the terminal is given back.
enum class Leaving {
  end,           // the program has ended: the terminal goes back as it was found
  signal,        // a signal ends the program: as at the end, and then the process ends by it
  suspend,       // SIGTSTP: as at the end, until resume on SIGCONT
  console_line,  // a line typed at the console, in the terminal's own line editing: the line goes
                 // on where the program's output stands, so the screen is not left
  lost,          // the terminal went away: nothing is left to draw or restore
};

class Terminal final : public KeyTerminal {
 public:
  // Opens the controlling terminal (/dev/tty), or where there is none the terminal that standard
  // input or standard output is, with a descriptor of its own, so that non-blocking reads do not
  // change the shell's, and notes its modes; with no terminal every call does nothing. `screen` is
  // the machine's screen it draws.
  explicit Terminal(const Screen& screen);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool open() const override { return static_cast<bool>(fd_); }
  int fd() const override { return fd_.get(); }
  // Why there is no terminal: the path tried last and the error ("/dev/tty: No such device or
  // address"), with its errno (ENXIO: the process has no controlling terminal). Empty, 0, where
  // one was opened.
  const std::string& absence() const { return absence_; }
  int absence_errno() const { return absence_errno_; }
  // Whether descriptor `fd` is this same terminal.
  bool is(int fd) const;
  // The terminal went away during the run (a hang-up, EIO), as opposed to never having been there.
  bool lost() const override { return lost_; }
  // The terminal has hung up, whether or not a read or write has found out yet.
  bool hung_up() const;

  // One byte the terminal has queued, without waiting: none where nothing is queued, lost where
  // it has hung up (end of file, EIO). Whoever reads acts on a loss; the terminal stays open.
  Read read_byte(uint8_t& byte) override;
  // How many bytes the terminal has queued; -1 where it cannot say (it is gone).
  int queued() const override;

  // Takes the terminal: raw mode, and the kitty flag once `reading_keys`. Returns the number of
  // bytes the terminal had queued when raw mode began with this call (typed before the program
  // took it), or -1 where it was raw already or there is no terminal.
  int enter_raw(bool reading_keys) override;
  // DOS has started to check for Ctrl-C: raw mode keeps ISIG from now on, so that Ctrl-C is the
  // terminal's SIGINT (Ctrl-Z and Ctrl-\ stay keys, as on the PC), where the terminal is the
  // controlling one; elsewhere the key Ctrl-C is the break.
  void check_breaks();
  // Raw mode is in force.
  bool raw() const override { return raw_; }
  // Sets raw mode's settings again where it is in force (the shell may have set its own while the
  // program was stopped), and reads the terminal's size.
  void refresh_modes();

  // The machine's screen may have changed: drawn at the next present.
  void screen_changed();
  // The teletype wrote `byte` while the screen is not the program's own: it continues the
  // terminal's output where it stands.
  void teletype(uint8_t byte);
  // Draws what changed and sends all that is gathered.
  void present();
  // Draws the screen whole again, where the program had drawn it.
  void redraw();
  // The terminal echoed a console line as it was typed (the machine's screen has taken it in):
  // the view follows the terminal's cursor, and a screen of the program's own is drawn anew.
  void echoed(const uint8_t* line, size_t size);
  // Bytes typed on a console line before the terminal's own line editing took over (they were read
  // in raw mode): shown as its echo would have shown them, where its modes echo at all.
  void echo(std::string_view typed);
  // Output the terminal would not take yet (it is not reading, or flow control holds it) waits to
  // go: whoever owns the terminal waits until it is writable, acting on signals meanwhile, and
  // sends the rest; nothing may draw anew until it has gone.
  bool output_blocked() const { return blocked_; }
  void send_rest() { flush(); }

  // Asks the terminal for its Primary Device Attributes (ESC [ c), sent at once: its answer comes
  // after every byte the terminal sent before it. Returns the question's bytes.
  std::string_view ask() override;

  // Gives the terminal back, for the reason it is left (whoever leaves has read an answer still
  // owed by then): what is pending drawn; the screen left (the colours reset, the cursor on a
  // line of its own below the program's text), except for a console line; the kitty flag popped;
  // all of it flushed within a bounded time; termios as it was found. A lost terminal is only
  // closed. Every way out of raw mode comes through here.
  void give_back(Leaving why);
  // After give_back(Leaving::suspend): the program's modes as they were (raw, and the kitty flag
  // where it was pushed) and its screen drawn again. Returns as enter_raw does.
  int resume() override;

  // For a fault's signal handler: the terminal's modes as they were found, with the kitty flag
  // popped and the colours reset, by calls that are safe there. Does nothing where the program
  // does not have the terminal raw.
  static void restore_after_fault();

 private:
  // Keeps what restore_after_fault needs in step with the modes.
  void note_modes();
  void note_absence(const char* path);
  void apply_raw();
  void read_size();
  // Sends what is gathered, as much as the terminal takes: the rest waits for send_rest. On the
  // way out the terminal gets a bounded time to take it all, and what it does not take is lost.
  void flush(bool leaving = false);
  void lose();

  TerminalScreen shown_;  // what it is to show of the machine's screen
  std::string out_;
  bool blocked_ = false;  // out_ holds what the terminal would not take yet
  UniqueFd fd_;
  bool controlling_ = false;  // the terminal is the process's controlling terminal
  std::string absence_;
  int absence_errno_ = 0;
  termios saved_{};
  bool raw_ = false;
  bool disambiguating_ = false;  // the kitty flag is pushed
  bool break_ = false;
  bool lost_ = false;
  // What resume restores after a suspend.
  bool resume_raw_ = false;
  bool resume_disambiguating_ = false;
};

}  // namespace pc

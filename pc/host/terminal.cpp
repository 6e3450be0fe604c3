#include "pc/host/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace pc {
namespace {

// The kitty keyboard protocol's "disambiguate" flag: where a terminal has it, a lone ESC comes as
// CSI 27 u at once instead of after a wait. Terminals without it ignore both sequences. It also
// sends Ctrl-C as CSI 99;5u rather than as SIGINT (the decoded Ctrl-C is the break then), and it
// would encode a key that a program leaves unread for the next one: so it is pushed only once a
// program reads keys, never for one that only looks whether a key waits.
constexpr const char* kPushDisambiguate = "\x1b[>1u";
constexpr const char* kPopKeyboardFlags = "\x1b[<u";
// Primary Device Attributes (DA1). Its answer, ESC [ ? … c, can never be a key. A cursor position
// report would not do: ESC [ 1 ; 2 R is also a modified F3.
constexpr const char* kPrimaryDeviceAttributes = "\x1b[c";

// On the way out a terminal that takes no output gets this many waits of this long.
constexpr int kLeavingStalls = 10;
constexpr int kLeavingStallMs = 20;

// What a fault's handler needs to put the terminal back, kept up to date as its modes change.
struct FaultRestore {
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t disambiguating = 0;
  termios saved{};
} fault_restore;

// Opens the terminal at `path` for reading and writing without waiting, never as the controlling
// terminal, and reads its modes into `modes`; -1 with errno set where it cannot.
int open_terminal(const char* path, termios& modes) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (tcgetattr(fd, &modes) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

void Terminal::note_absence(const char* path) {
  absence_errno_ = errno;
  absence_ = std::string(path) + ": " + std::strerror(errno);
}

bool Terminal::is(int fd) const {
  if (!fd_ || isatty(fd) != 1) return false;
  // /dev/tty's own device number stands for whichever terminal it leads to; the controlling
  // terminal is known by its session instead.
  if (controlling_) return tcgetsid(fd) == getsid(0);
  struct stat mine, theirs;
  return fstat(fd_.get(), &mine) == 0 && fstat(fd, &theirs) == 0 && mine.st_rdev == theirs.st_rdev;
}

void Terminal::restore_after_fault() {
  const int fd = fault_restore.fd;
  if (fd < 0 || !fault_restore.raw) return;
  constexpr char kPop[] = "\x1b[<u", kLeave[] = "\x1b[0m\r\n";
  if (fault_restore.disambiguating) (void)!write(fd, kPop, sizeof kPop - 1);
  (void)!write(fd, kLeave, sizeof kLeave - 1);
  tcsetattr(fd, TCSANOW, &fault_restore.saved);
}

void Terminal::note_modes() {
  fault_restore.raw = 0;  // never raw with another terminal's settings
  fault_restore.fd = fd_.get();
  fault_restore.disambiguating = disambiguating_;
  fault_restore.raw = raw_;
}

Terminal::Terminal(const Screen& screen) : shown_(screen) {
  fd_ = UniqueFd(open_terminal("/dev/tty", saved_));
  controlling_ = static_cast<bool>(fd_);
  if (!fd_) note_absence("/dev/tty");
  // Without a controlling terminal (setsid, a daemon's child), the terminal that standard input or
  // standard output is stands in, opened anew so that its descriptor's flags are ours alone.
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO}) {
    if (fd_ || errno == EMFILE || errno == ENFILE) break;
    char path[256];
    if (!isatty(standard) || ttyname_r(standard, path, sizeof path) != 0) continue;
    fd_ = UniqueFd(open_terminal(path, saved_));
    if (!fd_) note_absence(path);
  }
  fault_restore.saved = saved_;
  note_modes();
  read_size();
}

Terminal::~Terminal() {
  raw_ = false;
  note_modes();  // nothing left for a fault to restore
}

bool Terminal::hung_up() const {
  if (!fd_) return false;
  pollfd fd{fd_.get(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

Terminal::Read Terminal::read_byte(uint8_t& byte) {
  if (!fd_) return Read::lost;
  for (;;) {
    const ssize_t n = read(fd_.get(), &byte, 1);
    if (n == 1) return Read::byte;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Read::none;
    return Read::lost;  // a hung-up terminal reads as end of file or EIO
  }
}

int Terminal::queued() const {
  int bytes = 0;
  if (!fd_ || ioctl(fd_.get(), FIONREAD, &bytes) != 0) return -1;
  return bytes;
}

int Terminal::enter_raw(bool reading_keys) {
  if (!fd_) return -1;
  int queued = -1;
  if (!raw_) {
    raw_ = true;
    note_modes();
    apply_raw();
    if (ioctl(fd_.get(), FIONREAD, &queued) != 0) queued = 0;
  }
  if (reading_keys && !disambiguating_) {
    out_ += kPushDisambiguate;
    disambiguating_ = true;
    note_modes();
    flush();
  }
  return queued;
}

void Terminal::check_breaks() {
  break_ = true;
  if (raw_) apply_raw();
}

void Terminal::refresh_modes() {
  read_size();
  if (raw_) apply_raw();
}

void Terminal::apply_raw() {
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  // Ctrl-C is SIGINT only where the terminal is ours to signal: elsewhere it would go to another
  // session's programs, and the decoded Ctrl-C is the break instead.
  if (break_ && controlling_) {
    raw.c_lflag |= ISIG;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  } else {
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed ahead stay queued.
  tcsetattr(fd_.get(), TCSANOW, &raw);
}

void Terminal::read_size() {
  winsize ws{};
  if (fd_ && ioctl(fd_.get(), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    shown_.resize(ws.ws_row, ws.ws_col);
  }
}

// Drawn once before the program next waits: one write for all the calls of a keystroke.
void Terminal::screen_changed() {
  shown_.changed();
}

void Terminal::teletype(uint8_t byte) {
  if (fd_) shown_.teletype(byte, out_);
}

void Terminal::present() {
  if (!fd_) return;
  shown_.draw(out_);
  flush();
}

void Terminal::redraw() {
  if (!fd_) return;
  shown_.redraw(out_);
  flush();
}

void Terminal::echoed(const uint8_t* line, size_t size) {
  shown_.echoed(line, size);
}

void Terminal::echo(std::string_view typed) {
  if (!fd_ || (saved_.c_lflag & ECHO) == 0) return;
  for (const char c : typed) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '\r' || c == '\n') {
      out_ += "\r\n";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      if (saved_.c_lflag & ECHOCTL) out_ += '^';
      out_ += (saved_.c_lflag & ECHOCTL) ? static_cast<char>(byte ^ 0x40) : c;
    } else {
      out_ += c;
    }
  }
  flush();
}

std::string_view Terminal::ask() {
  if (fd_) {
    out_ += kPrimaryDeviceAttributes;
    flush();
  }
  return kPrimaryDeviceAttributes;
}

void Terminal::give_back(Leaving why) {
  if (!fd_) return;
  if (why == Leaving::lost) return lose();
  if (why == Leaving::suspend) {
    resume_raw_ = raw_;
    resume_disambiguating_ = disambiguating_;
  }
  shown_.draw(out_);
  // Leaving the screen ends the program's line; a console line is typed on at the end of it.
  if (why != Leaving::console_line) shown_.leave(out_);
  if (disambiguating_) out_ += kPopKeyboardFlags;
  disambiguating_ = false;
  flush(/*leaving=*/true);
  if (raw_ && fd_) tcsetattr(fd_.get(), TCSANOW, &saved_);
  raw_ = false;
  note_modes();
}

int Terminal::resume() {
  const int queued = resume_raw_ ? enter_raw(resume_disambiguating_) : -1;
  redraw();
  return queued;
}

void Terminal::lose() {
  fd_.reset();
  raw_ = false;
  disambiguating_ = false;
  lost_ = true;
  note_modes();
  out_.clear();
  blocked_ = false;
}

void Terminal::flush(bool leaving) {
  int stalls = 0;
  blocked_ = false;
  while (!out_.empty() && fd_) {
    const ssize_t n = write(fd_.get(), out_.data(), out_.size());
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));  // what went out never goes out twice
    } else if (n < 0 && errno == EAGAIN) {
      if (!leaving) {
        blocked_ = true;  // the rest waits for send_rest, in order before anything gathered later
        return;
      }
      pollfd fd{fd_.get(), POLLOUT, 0};
      if (++stalls > kLeavingStalls || poll(&fd, 1, kLeavingStallMs) <= 0) break;
    } else if (n < 0 && errno != EINTR) {
      if (errno == EIO) lose();
      break;
    } else if (n == 0) {
      break;
    }
  }
  out_.clear();
}

}  // namespace pc

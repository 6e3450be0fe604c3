/*
 * Runs a program on a pseudo-terminal and feeds what it prints to libvterm, so that a test can
 * type keys and read the screen back as text, cells and colours. Output is read by pump and goes
 * through take and deliver into libvterm, whose answers the hook turns into timed writes. Those
 * writes and the test's keys share one outbox, which the calling thread and a writer thread both
 * empty under out_mutex_; libvterm itself is touched by the calling thread alone. The screen
 * therefore moves on while some call pumps, as the waiting calls do until their condition holds
 * and the output is quiet.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Output counts as settled after this long without a byte.
constexpr milliseconds kQuiet{20};
// A program that redraws continuously never goes quiet; stop waiting for it after this.
constexpr milliseconds kSettleLimit{500};
// How often a predicate is re-checked while no output arrives (termios changes make no output).
constexpr microseconds kSlice{2000};
// How long write_all goes on pumping for bytes the terminal's input has no room for.
constexpr milliseconds kSendTimeout{10000};
// How long the drain's mark may take to come back before the output is taken as whole without it.
constexpr milliseconds kMarkLimit{1000};

constexpr char kEsc = '\x1b';

// Where the end of an escape sequence lies in `bytes`, which begins one at `start`: a CSI at its
// final byte, a string (DCS, OSC, APC, PM, SOS) at its BEL or ST, any other escape after its
// second byte; what is not an escape sequence runs to the next ESC.
std::size_t sequence_end(std::string_view bytes, std::size_t start) {
  const std::size_t size = bytes.size();
  if (bytes[start] != kEsc) {
    const std::size_t next = bytes.find(kEsc, start + 1);
    return next == std::string_view::npos ? size : next;
  }
  // A lone ESC at the end is a sequence of its own, one byte long.
  if (start + 1 >= size) return size;
  const char kind = bytes[start + 1];
  if (kind == '[') {
    // For ESC [ ? 1 ; 2 c at 0 the scan passes '?' (0x3F), the digits and ';', all below 0x40, and
    // stops at 'c' in index 6, so the end is 7.
    for (std::size_t i = start + 2; i < size; ++i)
      if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
    return size;
  }
  if (std::string_view("P]_^X").find(kind) != std::string_view::npos) {
    for (std::size_t i = start + 2; i < size; ++i) {
      if (bytes[i] == '\a') return i + 1;
      if (bytes[i] == kEsc && i + 1 < size && bytes[i + 1] == '\\') return i + 2;
    }
    return size;
  }
  return start + 2;
}

// The answers libvterm made at once, one escape sequence each.
std::vector<std::string> split_answers(std::string_view made) {
  std::vector<std::string> out;
  // sequence_end returns a position behind `at` and at most the size, even for a sequence that is
  // cut off, so this loop ends and no byte is lost between two pieces.
  for (std::size_t at = 0; at < made.size();) {
    const std::size_t end = sequence_end(made, at);
    out.emplace_back(made.substr(at, end - at));
    at = end;
  }
  return out;
}

// True while some process is still in session `sid`.
bool session_has_members(pid_t sid) {
  // With the error code, a /proc that cannot be opened gives an empty iteration, and the answer is
  // then false.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is passed over.
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp session …, the fields after the last ')' (comm may hold one).
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(line.substr(paren + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    // A zombie stays listed until its parent reaps it, so without the state check an ended process
    // would count as a member.
    if (fields >> state >> ppid >> pgrp >> session && session == sid && state != "Z" &&
        state != "X")
      return true;
  }
  return false;
}

// Splits the wait as ppoll wants it: 1,500,000 µs become 1 s and 500,000,000 ns. The wait must not
// be negative, since ppoll refuses a negative field.
struct timespec to_timespec(microseconds wait) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {static_cast<time_t>(secs.count()), static_cast<long>((wait - secs).count()) * 1000};
}

// Appends one code point as UTF-8. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give
// C3 A9. The last branch takes whatever is left, so glyph has to sort out kWideContinuation before
// calling.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// libvterm marks the right half of a double-width glyph with this value.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

// An empty cell reads as a space, which keeps the columns of a row in place, and the right half of
// a wide glyph as nothing, so the glyph appears once. A row with wide or non-ASCII glyphs thus has
// byte offsets that differ from its columns. Combining characters follow the base character up to
// the first 0.
std::string glyph(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == kWideContinuation) return "";
  std::string out;
  for (std::uint32_t c : cell.chars) {
    if (c == 0) break;
    append_utf8(out, c);
  }
  return out;
}

// An entry without '=' is a name as a whole, since substr then runs to the end.
std::string_view env_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

// Takes out duplicates too, and compares whole names, so that TERM leaves TERMINFO alone. `name`
// must not point into `env`, whose strings move while entries are erased.
void remove_env(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& e) { return env_name(e) == name; });
}

// Resolved before fork so the child only has to call execve.
std::string resolve_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env)
    if (env_name(e) == "PATH") path = e.substr(5);
  std::size_t start = 0;
  // An empty part of the path means the current directory: with "/a::/b" the name x is tried as
  // /a/x, ./x and /b/x. The <= lets a trailing colon or an empty path give that one last empty
  // part.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    // A directory usually has its execute bit set as well, so access alone would accept one.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  // The bare name makes execve look in the child's working directory; when that fails too, the
  // child reports exec_failed and ends with 127.
  return name;
}

// The pointers lead into `strings`, which must stay alive and unchanged until execve has used
// them. The null at the end is how execve finds the end of the array.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The message has to be built before the fork. After the dup2 calls it shows on the session's own
// screen; for no_terminal, which comes before them, it goes to the stderr inherited from the test.
// _exit also leaves the parent's copied stdio buffers unflushed, so their text is not printed
// twice.
[[noreturn]] void child_fail(const std::string& message) {
  // Only write(2) and _exit(2) here: the child of fork may not allocate.
  ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  ::_exit(127);
}

// The child's copy of this session's master is among these, as its close-on-exec flag is set only
// after the fork in the parent; left open, it would keep the terminal from hanging up. Where
// close_range fails the loop goes through the numbers one by one, up to 1024 when the limit is
// unknown and to 65536 at most when it is huge.
void close_inherited_fds() {
  if (::close_range(3, ~0U, 0) == 0) return;
  long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < std::min(max < 0 ? 1024L : max, 65536L); ++fd) ::close(fd);
}

PtySession::Colour to_colour(const VTermScreen* screen, VTermColor c, bool foreground) {
  PtySession::Colour out;
  out.is_default = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
  out.is_indexed = VTERM_COLOR_IS_INDEXED(&c);
  if (out.is_indexed) out.index = c.indexed.idx;
  // Rewrites `c` in place as RGB, so the default and indexed marks have to be read before it. `c`
  // is a copy, and the caller's cell keeps its colour.
  vterm_screen_convert_color_to_rgb(screen, &c);
  out.red = c.rgb.red;
  out.green = c.rgb.green;
  out.blue = c.rgb.blue;
  return out;
}

}  // namespace

// Prepares everything that allocates first, then the terminal, then forks, and starts the writer
// thread last. A constructor that throws gets no destructor call, which is why the failing steps
// from openpty to fork close the descriptors and free libvterm themselves.
PtySession::PtySession(std::vector<std::string> argv, Options options)
    : rows_(options.rows), cols_(options.cols), esc_pause_(options.esc_pause) {
  if (argv.empty()) throw std::invalid_argument("PtySession needs a program to run");

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // LINES and COLUMNS would override the window size in many full-screen programs. The test's own
  // entries come after these defaults and replace them, and `unset` comes after both: with
  // TERM=dumb in env and TERM in unset, the child gets no TERM.
  for (const char* name : {"LINES", "COLUMNS", "TERM"}) remove_env(env, name);
  env.emplace_back("TERM=xterm-256color");
  for (const auto& entry : options.env) {
    remove_env(env, env_name(entry));
    env.push_back(entry);
  }
  for (const auto& name : options.unset) remove_env(env, name);
  // Whatever a program keeps between runs (the machine's timer) stays in a directory of the
  // session's own, never the user's.
  const bool own_runtime_dir =
      std::none_of(options.env.begin(), options.env.end(),
                   [](const std::string& e) { return env_name(e) == "XDG_RUNTIME_DIR"; });
  if (own_runtime_dir) {
    // mkdtemp writes the name into this array, so it cannot be a literal. If it fails,
    // runtime_dir_ is not set and the child keeps the XDG_RUNTIME_DIR it would have inherited.
    char tmpl[] = "/tmp/pty-session-XXXXXX";
    if (const char* dir = ::mkdtemp(tmpl)) {
      runtime_dir_ = dir;
      remove_env(env, "XDG_RUNTIME_DIR");
      env.push_back("XDG_RUNTIME_DIR=" + runtime_dir_);
    }
  }

  // Searched with the finished environment, so that a PATH given by the test decides which program
  // runs.
  const std::string program = resolve_program(argv[0], env);
  const std::string exec_failed = "e2e: cannot run " + program + "\r\n";
  const std::string chdir_failed = "e2e: cannot change to " + options.cwd + "\r\n";
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);

  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &PtySession::on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps a pointer to this table and not a copy, so it has to live as long as the
  // terminal does.
  callbacks_.settermprop = &PtySession::on_termprop;
  vterm_screen_set_callbacks(screen_, &callbacks_, this);
  // Full-screen programs switch to the alternate screen as they would in xterm.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
  state_ = vterm_obtain_state(vt_);

  // The size goes in with openpty, so the child finds the right one however early it asks.
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  int child_slave = -1;
  if (::openpty(&master_, &child_slave, nullptr, nullptr, &ws) != 0) {
    // Saved at once, because the clean-up calls may change errno.
    const int err = errno;
    vterm_free(vt_);
    throw std::system_error(err, std::generic_category(), "openpty");
  }
  // The session's own descriptor of the slave, opened apart from the child's so that its flags
  // (non-blocking) are not the child's.
  char slave_name[128];
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal.
  // O_NONBLOCK matters to check_drain, whose write must not hang when the terminal takes no
  // output.
  if (::ptsname_r(master_, slave_name, sizeof slave_name) == 0)
    slave_ = ::open(slave_name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) {
    const int err = errno;
    ::close(master_);
    ::close(child_slave);
    vterm_free(vt_);
    throw std::system_error(err, std::generic_category(), "open the pty's slave");
  }
  const std::string no_terminal = "e2e: cannot take the pty as the controlling terminal\r\n";
  pid_ = ::fork();
  if (pid_ < 0) {
    const int err = errno;
    ::close(master_);
    ::close(child_slave);
    ::close(slave_);
    vterm_free(vt_);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (pid_ == 0) {
    // The slave becomes the controlling terminal of a session of the child's own, and its stdin,
    // stdout and stderr.
    ::setsid();
    // Only a session leader without a terminal can take one, so this needs the setsid before it.
    // That call also makes pid_ the number of the child's session and process group, on which
    // session_has_members and the destructor's kill rely.
    if (::ioctl(child_slave, TIOCSCTTY, 0) != 0) child_fail(no_terminal);
    // child_slave may itself be 0, 1 or 2 if the test was started with one of those closed. When
    // it lies above them, close_inherited_fds removes it later.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
      if (child_slave != fd) ::dup2(child_slave, fd);
    // The signal mask and ignored signals outlast execve. A test runner that ignores SIGPIPE, say,
    // would otherwise pass that on to the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH})
      ::signal(sig, SIG_DFL);
    close_inherited_fds();
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) child_fail(chdir_failed);
    ::execve(program.c_str(), c_argv.data(), c_env.data());
    child_fail(exec_failed);
  }
  ::close(child_slave);
  // Other sessions' children must not inherit this master, or it would never hang up.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Becomes readable when the child ends, so that ppoll wakes at the exit. If the call fails this
  // is -1, and the exit is found by waitpid in pump alone.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  hook_ = std::move(options.answers);
  last_byte_ = Clock::now();
  // Started after the members it uses are set, since it may run at once.
  writer_ = std::thread([this] { writer_loop(); });
}

// The writer is joined before the master is closed, so that it cannot write to a descriptor number
// that has since been given to something else. The child is killed and reaped before its runtime
// directory is removed, so that it cannot put files back.
PtySession::~PtySession() {
  {
    // Set under the lock: otherwise the writer could test it, miss the wake-up that follows and
    // sleep on, and join would not return.
    std::lock_guard<std::mutex> lock(out_mutex_);
    stopping_ = true;
  }
  out_wake_.notify_all();
  writer_.join();
  try_reap();
  // A reaped child's number may already belong to another process, so no signal is sent then. The
  // second kill is for a child that has not reached setsid yet and so has no group of its own.
  if (!reaped_) {
    // The child leads its own process group; take whatever it started with it.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  if (pidfd_ >= 0) ::close(pidfd_);
  vterm_free(vt_);
  if (!runtime_dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir_, ignored);
  }
}

// sink_ decides where the bytes go: to keys_ while keyboard_bytes has a key encoded, otherwise to
// answers_.
void PtySession::on_output(const char* bytes, std::size_t len, void* user) {
  static_cast<PtySession*>(user)->sink_->append(bytes, len);
}

int PtySession::on_termprop(VTermProp prop, VTermValue* val, void* user) {
  auto* self = static_cast<PtySession*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) self->altscreen_ = val->boolean != 0;
  return 1;  // accepted, so libvterm applies it
}

// Takes the exit status without waiting. The status can be had once, and a second waitpid would
// fail with ECHILD and replace it by -1, hence the early return. ended_at_ is the moment the exit
// was noticed, which may be later than the exit.
void PtySession::try_reap() {
  if (reaped_) return;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
  } else if (r < 0 && errno == ECHILD) {
    reaped_ = true;  // someone else reaped it; the status is lost
    status_ = -1;
  }
  if (reaped_) ended_at_ = Clock::now();
}

// Finds out when all the child's output has been read. The session holds the slave open itself, so
// the child's exit alone brings no end of file on the master. Instead a mark is written to the
// slave after the exit; the terminal keeps the order, so once take finds the mark, what the child
// wrote before it has been read. drain_ goes from running to marked and then whole, or to unmarked
// where the mark cannot be written or does not return.
void PtySession::check_drain(TimePoint now) {
  if (!reaped_) return;
  if (drain_ == Drain::running) {
    if (eof_ || slave_ < 0) {
      drain_ = Drain::unmarked;
      return;
    }
    // An APC string, which a terminal would ignore if it ever showed.
    mark_ = "\x1b_pty-session " + std::to_string(pid_) + " drained\x1b\\";
    const ssize_t n = ::write(slave_, mark_.data(), mark_.size());
    drain_ = n == static_cast<ssize_t>(mark_.size()) ? Drain::marked : Drain::unmarked;
    marked_at_ = now;
  } else if (drain_ == Drain::marked && now - marked_at_ > kMarkLimit) {
    drain_ = Drain::unmarked;
    // What take kept as a possible beginning of the mark was ordinary output after all, and is
    // delivered so that it is not lost.
    const std::string rest = std::move(held_back_);
    held_back_.clear();
    deliver(rest, now);
  }
}

// Stronger than output_whole: the mark has come back and no process of the child's session was
// left at that moment. A background process that outlives the child makes alone_ false, because it
// may still print.
bool PtySession::nobody_left() const {
  return eof_ || (drain_ == Drain::whole && alone_);
}

bool PtySession::output_whole() const {
  return eof_ || drain_ == Drain::whole || drain_ == Drain::unmarked;
}

bool PtySession::settled_for_good() const {
  if (!nobody_left()) return false;
  std::lock_guard<std::mutex> lock(out_mutex_);
  // The terminal echoes what was written to it a moment ago.
  return outbox_.empty() && Clock::now() - last_write_ >= kQuiet;
}

// Passes output on unless the mark is awaited. Then it looks for the mark in what was kept from
// the last read plus the new bytes, since a read may end in the middle of it, and cuts it out so
// that output_ and the screen do not get it.
void PtySession::take(const char* bytes, std::size_t len, TimePoint at) {
  if (drain_ != Drain::marked) {
    deliver(std::string_view(bytes, len), at);
    return;
  }
  std::string data = std::move(held_back_);
  held_back_.clear();
  data.append(bytes, len);
  const std::string_view view(data);
  const std::size_t found = view.find(mark_);
  if (found != std::string_view::npos) {
    deliver(view.substr(0, found), at);
    drain_ = Drain::whole;
    alone_ = !session_has_members(pid_);
    deliver(view.substr(found + mark_.size()), at);
    return;
  }
  // The longest end of the data that could begin the mark waits for the next read.
  std::size_t keep = std::min(data.size(), mark_.size() - 1);
  // If the data is "ok" ESC _ p, keep starts at 5, fails there and at 4 and stops at 3, where ESC
  // _ p equals the mark's beginning: "ok" is delivered and three bytes are held back.
  while (keep > 0 && view.substr(view.size() - keep) != std::string_view(mark_).substr(0, keep))
    --keep;
  deliver(view.substr(0, view.size() - keep), at);
  held_back_ = data.substr(data.size() - keep);
}

void PtySession::deliver(std::string_view bytes, TimePoint at) {
  if (bytes.empty()) return;
  output_.append(bytes);
  // ESC [ c and ESC [ 0 c ask for Primary Device Attributes; the state is how much of one the
  // output ends in: 1 ESC, 2 ESC [, 3 ESC [ 0.
  for (const char c : bytes) {
    // The state is a member, so a question split over two reads is still found. ESC [ 0 c goes 1,
    // 2, 3 and is noted at 'c'; ESC [ > c falls back to 0 at '>' and is not. An ESC starts a new
    // sequence from whichever state it comes in.
    switch (question_state_) {
      case 1: question_state_ = c == '[' ? 2 : c == kEsc ? 1 : 0; break;
      case 2:
        if (c == 'c') questions_.push_back(at);
        question_state_ = c == '0' ? 3 : c == kEsc ? 1 : 0;
        break;
      case 3:
        if (c == 'c') questions_.push_back(at);
        question_state_ = c == kEsc ? 1 : 0;
        break;
      default: question_state_ = c == kEsc ? 1 : 0; break;
    }
  }
  // During this call libvterm puts its answers into answers_ through on_output, so answer has to
  // come after it.
  vterm_input_write(vt_, bytes.data(), bytes.size());
  last_byte_ = at;
  answer(at);
}

void PtySession::answer(TimePoint at) {
  if (answers_.empty()) return;
  // Emptied before the hook runs: a hook that pumps may bring in more output, and the answers to
  // that must not mix with these or be sent twice.
  const std::string made = std::move(answers_);
  answers_.clear();
  // The hook runs unlocked: it may call back into the session.
  std::vector<Reply> replies;
  for (std::string& bytes : split_answers(made)) {
    Answer a{std::move(bytes), at, answers_made_++};
    replies.push_back(hook_ ? hook_(a) : Reply().write(a.bytes));
  }
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    // Due moments count from when the output was read, so time spent in the hook does not lengthen
    // a reply's pauses.
    for (const Reply& reply : replies) schedule_locked(reply.steps(), at);
    flush_locked(Clock::now());
  }
}

// Turns a reply into outbox entries. A wait moves the moment for the steps behind it: write A,
// wait 30 ms, write B makes A due at `from` and B 30 ms later. A hold puts the remaining steps
// into held_, where they stay until release_answers schedules them from a new moment. The caller
// holds out_mutex_.
void PtySession::schedule_locked(const std::vector<Reply::Step>& steps, TimePoint from) {
  TimePoint due = from;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Reply::Step& step = steps[i];
    switch (step.kind) {
      case Reply::Step::Kind::write: enqueue_locked(due, step.bytes, true); break;
      case Reply::Step::Kind::wait: due += step.pause; break;
      case Reply::Step::Kind::hold:
        held_.emplace_back(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end());
        return;
    }
  }
}

// Queues bytes and returns the number by which queued_locked finds them. Nothing is queued for
// empty bytes or a closed master, but a number is still returned, and queued_locked then reports
// it as gone.
std::uint64_t PtySession::enqueue_locked(TimePoint due, std::string bytes, bool reply) {
  const std::uint64_t order = next_order_++;
  if (bytes.empty() || master_ < 0) return order;
  // A write that has begun stays first; among the rest, by due moment, and in order when equal.
  const auto from = outbox_.begin() + (partial_ ? 1 : 0);
  // Entries due at 10, 20 and 20 take a new 20 at the end and a new 15 behind the 10. Putting one
  // before a half-written entry would land its bytes in the middle of the other's.
  const auto at = std::upper_bound(from, outbox_.end(), due,
                                   [](TimePoint d, const Outgoing& o) { return d < o.due; });
  outbox_.insert(at, Outgoing{due, order, std::move(bytes), reply});
  return order;
}

// Writes what is due. False means just one thing, that the terminal's input is full and the write
// has to be tried again; true means that nothing more is due now. If the terminal is gone, the
// whole outbox is dropped.
bool PtySession::flush_due_locked(TimePoint now) {
  while (!outbox_.empty()) {
    Outgoing& next = outbox_.front();
    if (!partial_ && next.due > now) return true;
    if (master_ < 0) break;
    const ssize_t n = ::write(master_, next.bytes.data(), next.bytes.size());
    if (n > 0) {
      const auto written = static_cast<std::size_t>(n);
      last_write_ = Clock::now();
      sent_.push_back(Sent{last_write_, next.bytes.substr(0, written), next.reply});
      // When 4 of 10 bytes go out, sent_ gets an entry with those 4, and the front keeps the other
      // 6 and is continued whatever its due moment.
      partial_ = written < next.bytes.size();
      if (partial_)
        next.bytes.erase(0, written);
      else
        outbox_.erase(outbox_.begin());
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return false;
    } else {
      break;  // the terminal is gone; nobody will read these
    }
  }
  outbox_.clear();
  partial_ = false;
  return true;
}

// Writes from the calling thread first. The writer is woken for the rest because it may be asleep
// without a limit, or until a later moment than the new front's.
void PtySession::flush_locked(TimePoint now) {
  flush_due_locked(now);
  if (!outbox_.empty()) out_wake_.notify_one();
}

bool PtySession::queued_locked(std::uint64_t order) const {
  return std::any_of(outbox_.begin(), outbox_.end(),
                     [&](const Outgoing& o) { return o.order == order; });
}

// Sends delayed replies on time even while the test is not pumping. The waits give up out_mutex_,
// and after any wake-up the loop looks at the outbox afresh, so a wake-up without a cause does no
// harm.
void PtySession::writer_loop() {
  std::unique_lock<std::mutex> lock(out_mutex_);
  while (!stopping_) {
    if (!flush_due_locked(Clock::now())) {
      out_wake_.wait_for(lock, kSlice);  // the terminal's input is full: try again soon
    } else if (outbox_.empty()) {
      out_wake_.wait(lock);
    } else {
      // A copy: the outbox may change while the thread waits.
      const TimePoint next = outbox_.front().due;
      out_wake_.wait_until(lock, next);
    }
  }
}

// One round of work on the calling thread: waits up to `wait` for output, the child's exit or room
// for a due write, then reads all there is, writes what is due and checks on the child. It may
// return early, so callers that need a certain time or state loop around it. It takes out_mutex_
// itself, so the caller must not hold it.
void PtySession::pump(microseconds wait) {
  try_reap();
  if (eof_) {
    if (!reaped_ && wait.count() > 0) {
      // Nothing left to read; only the child's exit is awaited.
      struct pollfd p {
        pidfd_, POLLIN, 0
      };
      // Without a pidfd nothing wakes ppoll at the exit, so the wait is cut to one slice and
      // try_reap looks again.
      const struct timespec ts = to_timespec(pidfd_ >= 0 ? wait : std::min(wait, kSlice));
      ::ppoll(pidfd_ >= 0 ? &p : nullptr, pidfd_ >= 0 ? 1 : 0, &ts, nullptr);
      try_reap();
    }
    return;
  }
  bool owed_now = false;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    // POLLOUT is asked for only when something is due. The master is writable nearly all the time,
    // and asking regardless would end the waits at once and turn the callers' loops into spinning.
    owed_now = !outbox_.empty() && (partial_ || outbox_.front().due <= Clock::now());
  }
  std::array<struct pollfd, 2> p{};
  p[0].fd = master_;
  p[0].events = static_cast<short>(POLLIN | (owed_now ? POLLOUT : 0));
  nfds_t count = 1;
  // A pidfd stays readable after the exit, so once the child is reaped it would cut short the
  // waits that follow.
  if (pidfd_ >= 0 && !reaped_) {
    p[1].fd = pidfd_;
    p[1].events = POLLIN;
    count = 2;
  }
  const struct timespec ts = to_timespec(wait);
  const int r = ::ppoll(p.data(), count, &ts, nullptr);
  if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    std::array<char, 65536> buf{};
    for (;;) {
      const ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n > 0) {
        take(buf.data(), static_cast<std::size_t>(n), Clock::now());
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        eof_ = true;  // EIO: every slave descriptor is closed
        break;
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    flush_due_locked(Clock::now());
  }
  try_reap();
  // Comes after try_reap, so that the mark is written in the same round that notices the exit.
  check_drain(Clock::now());
}

// Queues the bytes and pumps until they are out. Pumping also reads the program's output; a
// program stuck on a full terminal would otherwise not get round to reading its input, and both
// sides would wait. True means the terminal has taken the bytes, not that the program has read
// them. After a timeout they stay queued and may still go out.
bool PtySession::write_all(std::string_view bytes) {
  if (bytes.empty()) return true;
  std::uint64_t order = 0;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    const auto now = Clock::now();
    flush_due_locked(now);  // what fell due before the key goes before it
    order = enqueue_locked(now, std::string(bytes), false);
    flush_locked(now);
  }
  const auto deadline = Clock::now() + kSendTimeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(out_mutex_);
      // An entry also leaves the outbox when the terminal is gone, so its absence counts as sent
      // only without eof_.
      if (!queued_locked(order)) return !eof_;
    }
    if (eof_ || Clock::now() >= deadline) return false;
    pump(kSlice);
  }
}

void PtySession::esc_pause() {
  // Bytes right behind a lone ESC could be read as one key with it: ESC, then b, as Alt+b. The
  // extra microsecond makes up for the cast's rounding down, which would turn the last fraction
  // into waits of zero.
  while (Clock::now() < esc_until_ && !eof_)
    pump(std::chrono::duration_cast<microseconds>(esc_until_ - Clock::now()) + microseconds(1));
}

bool PtySession::send(std::string_view bytes) {
  esc_pause();
  bool ok = write_all(bytes);
  // Only a final ESC needs the pause; ESC [ 27 u ends in 'u' and is complete.
  if (!bytes.empty() && bytes.back() == '\x1b') esc_until_ = Clock::now() + esc_pause_;
  return ok;
}

// Has libvterm encode a key and returns the bytes, which depend on the modes the program has set:
// cursor up is ESC [ A or, in application mode, ESC O A. The sink is switched back afterwards, or
// later answers would be lost among the keys. `press` must not pump, since answers made meanwhile
// would be typed as keys.
std::string PtySession::keyboard_bytes(const std::function<void()>& press) {
  keys_.clear();
  sink_ = &keys_;
  press();
  sink_ = &answers_;
  std::string bytes = std::move(keys_);
  keys_.clear();
  return bytes;
}

bool PtySession::send_key(VTermKey key, VTermModifier mod) {
  return send(keyboard_bytes([&] { vterm_keyboard_key(vt_, key, mod); }));
}

bool PtySession::send_char(std::uint32_t codepoint, VTermModifier mod) {
  return send(keyboard_bytes([&] { vterm_keyboard_unichar(vt_, codepoint, mod); }));
}

// Waits until `done` holds and the output has settled, so that a test does not look at a
// half-drawn screen. With the last byte at 0 ms and `done` true at 5 ms it returns at about 20 ms.
// If `done` turns false meanwhile, the settling starts over. `done` is called many times and
// should have no side effects. At the deadline it is asked once more, and a true still counts.
bool PtySession::wait_for(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> held_since;
  for (;;) {
    pump(microseconds(0));
    const auto now = Clock::now();
    if (done()) {
      if (!held_since) held_since = now;
      if (settled_for_good() || now - last_byte_ >= kQuiet || now - *held_since >= kSettleLimit ||
          now >= deadline)
        return true;
      pump(std::chrono::duration_cast<microseconds>(std::min(last_byte_ + kQuiet, deadline) - now));
      continue;
    }
    held_since.reset();
    if (now >= deadline) return false;
    // Nothing on this terminal can change any more.
    if (reaped_ && settled_for_good()) return false;
    pump(std::min(kSlice, std::chrono::duration_cast<microseconds>(deadline - now)));
  }
}

bool PtySession::wait_for_text(std::string_view text, milliseconds timeout) {
  return wait_for([&] { return contains(text); }, timeout);
}

// Raw here means that ICANON is off, whatever the other flags are. Such a change makes no output,
// so it is noticed when wait_for looks again after a slice.
bool PtySession::wait_raw(milliseconds timeout) {
  return wait_for([&] { return (termios().c_lflag & ICANON) == 0; }, timeout);
}

bool PtySession::wait_cooked(milliseconds timeout) {
  return wait_for([&] { return (termios().c_lflag & ICANON) != 0; }, timeout);
}

bool PtySession::wait_exit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pump(microseconds(0));
    const auto now = Clock::now();
    // With nobody left the result is final at once. Otherwise a background process may still
    // print, or the mark did not return, and 20 ms of quiet have to do.
    if (reaped_ && output_whole() && (nobody_left() || now - last_byte_ >= kQuiet)) return true;
    if (now >= deadline) return false;
    pump(std::min(kSlice, std::chrono::duration_cast<microseconds>(deadline - now)));
  }
}

void PtySession::read_for(milliseconds how_long) {
  read_until(Clock::now() + how_long);
}

void PtySession::read_until(TimePoint moment) {
  // pump returns as soon as something arrives, hence the loop up to the moment itself.
  for (auto now = Clock::now(); now < moment; now = Clock::now())
    pump(std::chrono::duration_cast<microseconds>(moment - now) + microseconds(1));
}

void PtySession::set_answers(AnswerHook hook) {
  hook_ = std::move(hook);
}

void PtySession::release_answers() {
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    // Moved out first, because schedule_locked adds to held_ again when the steps contain a second
    // hold, which would upset a loop over held_ itself. The pauses in the steps count from the
    // release.
    std::vector<std::vector<Reply::Step>> held = std::move(held_);
    held_.clear();
    const auto now = Clock::now();
    for (const auto& steps : held) schedule_locked(steps, now);
    flush_locked(now);
  }
}

std::vector<PtySession::Sent> PtySession::sent() const {
  std::lock_guard<std::mutex> lock(out_mutex_);
  return sent_;
}

void PtySession::hold_output(bool held) {
  if (slave_ >= 0) tcflow(slave_, held ? TCOOFF : TCOON);
}

int PtySession::unread() {
  if (slave_ < 0) return -1;
  try_reap();
  // What was written to the master reaches the slave's queue a moment later, from a kernel worker;
  // a poll that finds no input waiting brings it in. Canonical mode counts whole lines only: with
  // nobody left to read, the count turns it off, and asks for more bytes than can be waiting
  // (VMIN, which poll honours) so that the poll always brings the rest in.
  struct pollfd p {
    slave_, POLLIN, 0
  };
  ::poll(&p, 1, 0);
  struct termios saved {};
  bool turned = false;
  // Done only after the child has ended: a change of settings would show to a running program. The
  // old settings are put back once the bytes are counted.
  if (reaped_ && ::tcgetattr(slave_, &saved) == 0) {
    struct termios counting = saved;
    counting.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    counting.c_cc[VMIN] = 255;
    counting.c_cc[VTIME] = 0;
    turned = ::tcsetattr(slave_, TCSANOW, &counting) == 0;
    ::poll(&p, 1, 0);
  }
  int n = 0;
  const int r = ::ioctl(slave_, FIONREAD, &n);
  if (turned) ::tcsetattr(slave_, TCSANOW, &saved);
  return r == 0 ? n : -1;
}

bool PtySession::exited_normally() const {
  // A status of -1 marks one that was lost, and the W macros would read a meaning into its bits.
  return reaped_ && status_ != -1 && WIFEXITED(status_);
}

int PtySession::exit_code() const {
  // -1 stands for still running, killed or lost, and cannot be mistaken for a real code, which
  // lies in 0 to 255.
  return exited_normally() ? WEXITSTATUS(status_) : -1;
}

int PtySession::term_signal() const {
  // 0 is free to mean that no signal ended the child, as no signal has that number.
  return reaped_ && status_ != -1 && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

VTermScreenCell PtySession::get_cell(int r, int c) const {
  // Without this check a wrong coordinate could pass for a blank cell, since a cell left zeroed
  // reads as a space.
  if (r < 0 || r >= rows_ || c < 0 || c >= cols_)
    throw std::out_of_range("cell (" + std::to_string(r) + "," + std::to_string(c) +
                            ") is off the " + std::to_string(rows_) + "x" + std::to_string(cols_) +
                            " screen");
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
  return cell;
}

std::string PtySession::row(int r) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) out += glyph(get_cell(r, c));
  // For " 97" and 77 blanks the last other character is at 2, and the text is cut from 3. In a
  // blank row find_last_not_of gives npos, and npos + 1 is 0, so the result is empty. Spaces the
  // program printed at the end are cut as well.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string PtySession::text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    if (r > 0) out += '\n';
    out += row(r);
  }
  return out;
}

// Searches row by row, so text that wraps onto the next row is not found, nor is a needle whose
// trailing spaces were cut off by row.
bool PtySession::contains(std::string_view needle) const {
  for (int r = 0; r < rows_; ++r)
    if (row(r).find(needle) != std::string::npos) return true;
  return false;
}

std::string PtySession::cell(int r, int c) const {
  return glyph(get_cell(r, c));
}

PtySession::Attrs PtySession::attrs(int r, int c) const {
  VTermScreenCell cell = get_cell(r, c);
  Attrs a;
  a.fg = to_colour(screen_, cell.fg, true);
  a.bg = to_colour(screen_, cell.bg, false);
  a.bold = cell.attrs.bold != 0;
  a.underline = cell.attrs.underline != 0;
  a.italic = cell.attrs.italic != 0;
  a.blink = cell.attrs.blink != 0;
  // Reported as a flag beside the colours; fg and bg are not swapped for it.
  a.reverse = cell.attrs.reverse != 0;
  return a;
}

std::pair<int, int> PtySession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(state_, &pos);
  return {pos.row, pos.col};
}

struct termios PtySession::termios() const {
  struct termios t {};
  ::tcgetattr(master_, &t);
  return t;
}

std::string PtySession::screen_dump() const {
  auto [cr, cc] = cursor();
  std::ostringstream out;
  out << "screen " << rows_ << "x" << cols_ << ", cursor (" << cr << "," << cc << ")"
      << (cursor_visible_ ? "" : " hidden") << (altscreen_ ? ", alternate screen" : "")
      << ", child ";
  if (!reaped_)
    out << "running";
  else if (exited_normally())
    out << "exited " << exit_code();
  else if (term_signal() != 0)
    out << "killed by signal " << term_signal();
  else
    out << "gone";
  out << ", " << output_.size() << " bytes of output\n";
  // The four spaces match the label of a row, the cursor sign and three digits. The rows are
  // printed untrimmed, so that the right edge lines up.
  const std::string edge = "    +" + std::string(static_cast<std::size_t>(cols_), '-') + "+\n";
  out << edge;
  for (int r = 0; r < rows_; ++r) {
    char label[16];
    std::snprintf(label, sizeof label, "%c%3d", r == cr ? '>' : ' ', r);
    out << label << '|';
    for (int c = 0; c < cols_; ++c) out << glyph(get_cell(r, c));
    out << "|\n";
  }
  out << edge;
  return out.str();
}

// Closing both descriptors makes the terminal hang up for the program, as when a terminal window
// is closed. The master goes under the lock because the writer thread uses it; the -1 then makes
// enqueue_locked drop later writes. A second call does nothing.
void PtySession::hang_up() {
  if (master_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(out_mutex_);
    ::close(master_);
    master_ = -1;
    outbox_.clear();
    partial_ = false;
    held_.clear();
  }
  eof_ = true;
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void PtySession::resize(int rows, int cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  // The kernel tells the program with SIGWINCH. It comes before the change to libvterm so that a
  // failure leaves the sizes in step, and the program's redraw is not read before the next pump,
  // when libvterm has the new size.
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0)
    throw std::system_error(errno, std::generic_category(), "TIOCSWINSZ");
  vterm_set_size(vt_, rows, cols);
  rows_ = rows;
  cols_ = cols;
}

bool Answer::device_attributes() const {
  // Matches ESC [ ? 1 ; 2 c, and ESC [ ? c as the shortest form. A secondary attributes answer
  // begins ESC [ > and does not match.
  return bytes.size() >= 4 && bytes.compare(0, 3, "\x1b[?") == 0 && bytes.back() == 'c';
}

// The three calls record steps and return the reply so that they can be chained; nothing is sent
// until schedule_locked goes through them.
Reply& Reply::write(std::string bytes) {
  steps_.push_back(Step{Step::Kind::write, std::move(bytes), {}});
  return *this;
}

Reply& Reply::wait(std::chrono::microseconds pause) {
  steps_.push_back(Step{Step::Kind::wait, {}, pause});
  return *this;
}

Reply& Reply::hold() {
  steps_.push_back(Step{Step::Kind::hold, {}, {}});
  return *this;
}

AnswerHook answer_at_once() {
  return [](const Answer& a) { return Reply().write(a.bytes); };
}

// An empty reply sends nothing. Here and in the hooks below, answers to other questions go out at
// once, so that a program asking for the cursor's position, say, is not held up.
AnswerHook never_answer() {
  return [](const Answer& a) { return a.device_attributes() ? Reply() : Reply().write(a.bytes); };
}

AnswerHook answer_after(milliseconds delay) {
  return [delay](const Answer& a) {
    Reply reply;
    if (a.device_attributes()) reply.wait(delay);
    return reply.write(a.bytes);
  };
}

AnswerHook answer_split(std::size_t at, milliseconds pause) {
  return [at, pause](const Answer& a) {
    // With `at` 3, ESC [ ? 1 ; 2 c goes out as ESC [ ? and, after the pause, 1 ; 2 c. An `at` at
    // or beyond the end leaves nothing to split.
    if (!a.device_attributes() || at >= a.bytes.size()) return Reply().write(a.bytes);
    return Reply().write(a.bytes.substr(0, at)).wait(pause).write(a.bytes.substr(at));
  };
}

AnswerHook answer_with(std::string bytes) {
  return [bytes = std::move(bytes)](const Answer& a) {
    return Reply().write(a.device_attributes() ? bytes : a.bytes);
  };
}

AnswerHook answer_held() {
  return [](const Answer& a) {
    Reply reply;
    // The hold comes before the write, so the answer itself stays back until release_answers is
    // called.
    if (a.device_attributes()) reply.hold();
    return reply.write(a.bytes);
  };
}

// Looks up to 200 times, 10 ms apart, about two seconds in all, since the parent may not have
// forked yet. Gives the first child listed, or 0. The list is that of the parent's main thread.
pid_t child_of(pid_t parent) {
  const std::string path =
      "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  for (int tries = 0; tries < 200; ++tries) {
    pid_t child = 0;
    std::ifstream in(path);
    if (in >> child && child > 0) return child;
    struct timespec ts {
      0, 10'000'000
    };
    ::nanosleep(&ts, nullptr);
  }
  return 0;
}

bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  // pid (comm) state ...: the state follows the last ')', since comm may hold one.
  const std::size_t paren = line.rfind(')');
  // The state stands two places behind the parenthesis, after a space. A zombie counts as ended
  // although it is still listed, and so does a line too short to hold a state.
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z' ||
         line[paren + 2] == 'X';
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Goes on one character behind each find, so overlapping ones count: "aa" is in "aaa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Looks at the process before the clock, so even a timeout of zero finds one that has already
// ended.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!process_ended(pid)) {
    if (Clock::now() >= deadline) return false;
    struct timespec ts {
      0, 1'000'000
    };
    ::nanosleep(&ts, nullptr);
  }
  return true;
}

namespace {

struct Flag {
  tcflag_t bit;
  const char* name;
};

// These tables serve the description alone; same_termios compares the whole words, and a bit with
// no name here is printed in hex.
constexpr Flag kIflags[] = {{IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"},   {IGNPAR, "IGNPAR"},
                            {PARMRK, "PARMRK"}, {INPCK, "INPCK"},     {ISTRIP, "ISTRIP"},
                            {INLCR, "INLCR"},   {IGNCR, "IGNCR"},     {ICRNL, "ICRNL"},
                            {IUCLC, "IUCLC"},   {IXON, "IXON"},       {IXANY, "IXANY"},
                            {IXOFF, "IXOFF"},   {IMAXBEL, "IMAXBEL"}, {IUTF8, "IUTF8"}};
constexpr Flag kOflags[] = {{OPOST, "OPOST"}, {OLCUC, "OLCUC"}, {ONLCR, "ONLCR"},
                            {OCRNL, "OCRNL"}, {ONOCR, "ONOCR"}, {ONLRET, "ONLRET"},
                            {OFILL, "OFILL"}, {OFDEL, "OFDEL"}};
constexpr Flag kCflags[] = {{CSTOPB, "CSTOPB"}, {CREAD, "CREAD"}, {PARENB, "PARENB"},
                            {PARODD, "PARODD"}, {HUPCL, "HUPCL"}, {CLOCAL, "CLOCAL"}};
constexpr Flag kLflags[] = {{ISIG, "ISIG"},       {ICANON, "ICANON"}, {ECHO, "ECHO"},
                            {ECHOE, "ECHOE"},     {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"},
                            {NOFLSH, "NOFLSH"},   {TOSTOP, "TOSTOP"}, {ECHOCTL, "ECHOCTL"},
                            {ECHOPRT, "ECHOPRT"}, {ECHOKE, "ECHOKE"}, {FLUSHO, "FLUSHO"},
                            {PENDIN, "PENDIN"},   {IEXTEN, "IEXTEN"}, {EXTPROC, "EXTPROC"}};

struct ControlChar {
  int slot;
  const char* name;
};

// Used for the comparison as well as the description: a slot missing here would differ unnoticed.
constexpr ControlChar kControlChars[] = {
    {VINTR, "VINTR"},       {VQUIT, "VQUIT"},       {VERASE, "VERASE"},   {VKILL, "VKILL"},
    {VEOF, "VEOF"},         {VTIME, "VTIME"},       {VMIN, "VMIN"},       {VSWTC, "VSWTC"},
    {VSTART, "VSTART"},     {VSTOP, "VSTOP"},       {VSUSP, "VSUSP"},     {VEOL, "VEOL"},
    {VREPRINT, "VREPRINT"}, {VDISCARD, "VDISCARD"}, {VWERASE, "VWERASE"}, {VLNEXT, "VLNEXT"},
    {VEOL2, "VEOL2"}};

std::string baud(speed_t s) {
  constexpr std::pair<speed_t, long> kSpeeds[] = {
      {B0, 0},         {B1200, 1200},   {B2400, 2400},     {B9600, 9600},    {B19200, 19200},
      {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400}};
  // A speed_t is a code and not a rate, so B9600 has to be looked up to print 9600. Speeds outside
  // the table are shown as their code.
  for (auto [code, rate] : kSpeeds)
    if (code == s) return std::to_string(rate);
  return "code " + std::to_string(s);
}

// PENDIN and FLUSHO record what the kernel is doing, not what a program asked for.
constexpr tcflag_t kLflagState = PENDIN | FLUSHO;

template <std::size_t N>
void describe_flags(std::ostringstream& out, const char* label, tcflag_t value,
                    const Flag (&flags)[N], tcflag_t described_elsewhere = 0) {
  out << label << ":";
  // Collects the bits that no name covers, so that an unexpected difference still shows.
  // described_elsewhere removes fields that are no single flags, such as the character size and
  // the speed.
  tcflag_t rest = value & ~described_elsewhere;
  for (const Flag& f : flags) {
    if ((value & f.bit) != 0) out << ' ' << f.name;
    rest &= ~f.bit;
  }
  // Switched back to decimal because later numbers go to the same stream.
  if (rest != 0) out << " 0x" << std::hex << rest << std::dec;
  out << ';';
}

}  // namespace

// Compares field by field, since a comparison of the raw memory would also see padding, unlisted
// slots and the two kernel state bits of kLflagState.
bool same_termios(const struct termios& a, const struct termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag) return false;
  if ((a.c_lflag & ~kLflagState) != (b.c_lflag & ~kLflagState)) return false;
  if (a.c_line != b.c_line) return false;
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b)) return false;
  return std::all_of(std::begin(kControlChars), std::end(kControlChars),
                     [&](const ControlChar& cc) { return a.c_cc[cc.slot] == b.c_cc[cc.slot]; });
}

std::string describe_termios(const struct termios& t) {
  std::ostringstream out;
  describe_flags(out, "iflag", t.c_iflag, kIflags);
  out << ' ';
  describe_flags(out, "oflag", t.c_oflag, kOflags);
  out << ' ';
  const char* sizes[] = {"CS5", "CS6", "CS7", "CS8"};
  // The size is a two-bit field whose values are multiples of CS6: CS5 is 0 and CS8 is three times
  // CS6, which gives the indexes 0 to 3.
  out << sizes[(t.c_cflag & CSIZE) / CS6] << ' ';
  describe_flags(out, "cflag", t.c_cflag, kCflags, CSIZE | CBAUD | CBAUDEX);
  out << ' ';
  describe_flags(out, "lflag", t.c_lflag, kLflags);
  out << " cc:";
  for (const ControlChar& cc : kControlChars) {
    const unsigned v = t.c_cc[cc.slot];
    out << ' ' << cc.name << '=';
    // These two hold a count and a time, not characters. The test for a disabled character has to
    // come before the one for control characters, because that value is 0 on Linux and would print
    // as ^@. A value of 3 becomes ^C, as 3 + 64 is 'C'.
    if (cc.slot == VMIN || cc.slot == VTIME)
      out << v;
    else if (v == _POSIX_VDISABLE)
      out << "off";
    else if (v < 0x20)
      out << '^' << static_cast<char>(v + '@');
    else if (v == 0x7F)
      out << "^?";
    else
      out << static_cast<char>(v);
  }
  out << "; speed " << baud(cfgetispeed(&t)) << '/' << baud(cfgetospeed(&t));
  return out.str();
}

}  // namespace e2e

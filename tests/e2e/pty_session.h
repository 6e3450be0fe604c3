// End-to-end harness: runs a real program in a pseudo-terminal and reads the
// screen it draws back through libvterm, as an xterm-like terminal would show it.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using TimePoint = std::chrono::steady_clock::time_point;

// An answer the terminal owes the child for a query it wrote (device attributes, the cursor's
// position …), as libvterm made it.
struct Answer {
  std::string bytes;
  // When the query was read from the master.
  TimePoint asked;
  // 0 for the session's first answer, 1 for the next, and so on.
  int number = 0;
  // True for an answer to Primary Device Attributes, ESC [ ? … c.
  bool device_attributes() const;
};

// What the terminal writes for one answer: writes to the master in order, with pauses between
// them, reckoned from the moment the query was read. Bytes that are no answer (keys typed just
// before or after it) may be written among them. An empty reply drops the answer.
class Reply {
 public:
  struct Step {
    enum class Kind { write, wait, hold };
    Kind kind;
    std::string bytes;                   // what a write writes
    std::chrono::microseconds pause{0};  // how long a wait waits
  };
  // Writes `bytes` once the pauses before have passed.
  Reply& write(std::string bytes);
  // Pauses before what follows.
  Reply& wait(std::chrono::microseconds pause);
  // Holds what follows until PtySession::release_answers(); the pauses after it count from then.
  Reply& hold();
  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// Decides what the terminal writes for each answer it owes.
using AnswerHook = std::function<Reply(const Answer&)>;

// Hooks for the usual terminals. Each treats answers to Primary Device Attributes as it says and
// sends every other answer (a cursor position report, say) at once.
// Answers at once, as libvterm does: the default.
AnswerHook answer_at_once();
// Never answers.
AnswerHook never_answer();
// Answers `delay` after the question was read.
AnswerHook answer_after(std::chrono::milliseconds delay);
// Writes the first `at` bytes of the answer, then the rest `pause` later.
AnswerHook answer_split(std::size_t at, std::chrono::milliseconds pause);
// Answers with `bytes` instead of libvterm's answer.
AnswerHook answer_with(std::string bytes);
// Holds every answer until PtySession::release_answers().
AnswerHook answer_held();

// libvterm's answer to Primary Device Attributes.
inline constexpr std::string_view kVtermDeviceAttributes = "\x1b[?1;2c";
// xterm's answer, longer than most.
inline constexpr std::string_view kXtermDeviceAttributes = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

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
  // What the terminal writes for each answer it owes; empty answers everything at once.
  AnswerHook answers;
};

// The terminal reads the child's output, and makes the answers to its queries, while the test is in
// a call that reads (send…, wait…, read_for). What a reply writes leaves when it is due, from a
// thread of the session's own, whether or not the test is in a call, and in any case before any
// byte the test sends after it fell due: a terminal answers after everything it sent before and
// before what is typed after the answer was made. Writes due at the same moment leave in the
// order they were made.
//
// The session holds a descriptor of the slave side of its own, so that what nobody read can be
// counted after the child has ended (unread()).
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
  // Reads output until the child is reaped and everything it wrote has been read; if processes
  // it left behind in its session keep the pty open, until output is quiet as well.
  bool wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads output and answers queries for `how_long`, as a terminal left alone does.
  void read_for(std::chrono::milliseconds how_long);
  // The same until `moment`, to the precision of a wake-up.
  void read_until(TimePoint moment);

  // Puts `hook` in place for the answers owed from now on; empty answers at once.
  void set_answers(AnswerHook hook);
  // Lets every held reply go on from here: what followed its hold() leaves now, pauses kept.
  void release_answers();
  // The moments at which the child's Primary Device Attributes queries (ESC [ c, ESC [ 0 c) were
  // read, one per query, oldest first.
  const std::vector<TimePoint>& questions() const { return questions_; }
  // One write to the master.
  struct Sent {
    TimePoint at;
    std::string bytes;
    bool reply = false;  // written for an answer's reply, not by send
  };
  // Every write to the master so far, oldest first.
  std::vector<Sent> sent() const;
  // The number of bytes at the terminal that no process has read (FIONREAD on the session's own
  // slave descriptor), written to it up to now; -1 once the terminal is hung up. While a process
  // may still read, this is what the kernel counts, which in canonical mode is whole lines and
  // what was queued when the mode came on; once the child has been reaped it is every byte queued
  // (the session turns canonical mode off for the count and back on).
  int unread();
  // Stops the terminal's output, as flow control (Ctrl-S) does, or starts it again: while stopped,
  // what the child writes to the terminal waits in it, and a non-blocking write finds it full.
  void hold_output(bool held);
  // When the session saw the child end: at once while the test is in a call that reads, else at
  // the next one.
  std::optional<TimePoint> ended_at() const { return ended_at_; }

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
  // the terminal up. The screen stays readable; nothing more can be sent, and nothing owed leaves.
  void hang_up();

 private:
  // A write to the master waiting for its moment.
  struct Outgoing {
    TimePoint due;
    std::uint64_t order;
    std::string bytes;
    bool reply;
  };
  // How far the reading of the child's output has come once the child has ended: the session
  // writes a mark on the slave behind everything the child wrote, and the output is whole when the
  // mark comes back (unmarked: it could not be written, or did not come back in time, and the
  // output is taken as whole).
  enum class Drain { running, marked, whole, unmarked };

  static void on_output(const char* bytes, std::size_t len, void* user);
  static int on_termprop(VTermProp prop, VTermValue* val, void* user);
  // Reads what the master has, waiting up to `wait` for something to happen.
  void pump(std::chrono::microseconds wait);
  // Takes bytes read from the master at `at`, the drain's mark held back.
  void take(const char* bytes, std::size_t len, TimePoint at);
  // Gives bytes of the child's output to libvterm, counting the questions among them.
  void deliver(std::string_view bytes, TimePoint at);
  // Schedules the replies to the answers libvterm made for what was read at `at`.
  void answer(TimePoint at);
  // The functions named _locked are called with out_mutex_ held.
  // Puts the writes of a reply in the outbox, the first at `from`; what follows a hold is kept.
  void schedule_locked(const std::vector<Reply::Step>& steps, TimePoint from);
  // Puts one write in the outbox and gives its place in the order of writes.
  std::uint64_t enqueue_locked(TimePoint due, std::string bytes, bool reply);
  // Writes what is due at `now`; false when the master would block.
  bool flush_due_locked(TimePoint now);
  // Writes what is due at `now` and wakes the writer thread for what is left.
  void flush_locked(TimePoint now);
  // True while the write in place `order` has not all been written.
  bool queued_locked(std::uint64_t order) const;
  // The writer thread: writes what falls due, when it does.
  void writer_loop();
  void try_reap();
  // Once the child has been reaped, writes the drain's mark, or gives up waiting for it.
  void check_drain(TimePoint now);
  // Nothing more can come: the master is closed, or the child's output is whole and nobody is
  // left in its session.
  bool nobody_left() const;
  // Everything the child wrote has been read.
  bool output_whole() const;
  // Nobody is left and the terminal owes no write: nothing on it can change any more.
  bool settled_for_good() const;
  bool write_all(std::string_view bytes);
  void esc_pause();
  // The bytes libvterm's keyboard sends for what `press` does to it.
  std::string keyboard_bytes(const std::function<void()>& press);
  VTermScreenCell get_cell(int r, int c) const;

  int master_ = -1;
  int slave_ = -1;  // the session's own descriptor of the slave side
  int pidfd_ = -1;  // wakes the reading when the child ends
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  bool eof_ = false;
  std::optional<TimePoint> ended_at_;
  Drain drain_ = Drain::running;
  std::string mark_;       // the drain's mark
  std::string held_back_;  // bytes that may begin the mark, held until it is known they do not
  TimePoint marked_at_{};
  bool alone_ = false;  // nobody was left in the child's session when its output was whole
  int rows_;
  int cols_;
  bool cursor_visible_ = true;
  bool altscreen_ = false;
  std::chrono::milliseconds esc_pause_;
  std::chrono::steady_clock::time_point last_byte_;
  std::chrono::steady_clock::time_point esc_until_{};
  std::string output_;
  std::string runtime_dir_;  // the child's own XDG_RUNTIME_DIR, unless the options gave one
  std::string* sink_ =
      &answers_;         // where libvterm's output goes: answers_, or keys_ while a key is pressed
  std::string answers_;  // answers libvterm made and the session has not yet scheduled
  std::string keys_;     // the bytes of the key being pressed
  int question_state_ = 0;  // how much of ESC [ c (or ESC [ 0 c) the output last ended in
  std::vector<TimePoint> questions_;
  int answers_made_ = 0;
  AnswerHook hook_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  VTermState* state_ = nullptr;
  VTermScreenCallbacks callbacks_{};

  // Shared with the writer thread.
  mutable std::mutex out_mutex_;
  std::condition_variable out_wake_;
  std::vector<Outgoing> outbox_;                // by due moment, then order
  bool partial_ = false;                        // the first write in the outbox has begun
  std::vector<std::vector<Reply::Step>> held_;  // what follows the hold() of each held reply
  std::vector<Sent> sent_;
  std::uint64_t next_order_ = 0;
  TimePoint last_write_{};
  bool stopping_ = false;
  std::thread writer_;
};

// The first child of process `parent` (the program a shell started), waiting up to 2 s for it to
// appear; 0 if none did.
pid_t child_of(pid_t parent);
// True when process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool process_ended(pid_t pid);
// Waits up to `timeout` for process `pid` to end; true when it did.
bool ends_within(pid_t pid, std::chrono::milliseconds timeout);

// How many times `what` stands in `text`, overlapping ones included.
size_t count_of(const std::string& text, const std::string& what);

// True when the two settings agree on every flag, speed and control character
// a program can change (kernel-kept state bits such as PENDIN are ignored).
bool same_termios(const struct termios& a, const struct termios& b);
// The settings as flag names and control characters, for failure messages.
std::string describe_termios(const struct termios& t);

}  // namespace e2e

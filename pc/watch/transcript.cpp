/*
 * Turns machine events into transcript text and appends it to a sink the object owns. Power-on
 * must come first, since it records whether standard output is the console, and the end section
 * depends on that. Each handle use then becomes one line straight away, while bytes written to a
 * redirected output are also put aside in a spill file. The end event reads the machine's final
 * state, then copies the spill file back in pieces and flushes the sink.
 */
#include "pc/watch/transcript.h"

#include <csignal>
#include <cstdio>
#include <vector>

#include "pc/devices/cp437.h"
#include "pc/devices/vector_table.h"
#include "pc/machine/machine.h"
#include "pc/script/c_quote.h"
#include "pc/script/handle_words.h"
#include "pc/watch/events.h"

namespace pc {

Transcript::Transcript(std::unique_ptr<ByteSink> out, bool as_calls_come)
    : out_(std::move(out)), as_calls_come_(as_calls_come) {}

void Transcript::observe(const Event& event) {
  // Runs before the event is handled, so this event's own text is appended after the call.
  if (as_calls_come_) write_out_as_run_goes(*out_, event);
  std::visit(Visits{
                 [&](const PowerOn& on) { start(on); },
                 [&](const HandleUsed& used) { io(used); },
                 [&](const Ended& e) { end(e); },
                 [&](const LossesToReport&) { out_->report_loss(); },
                 [](const auto&) {},
             },
             event);
}

void Transcript::start(const PowerOn& on) {
  stdout_console_ = on.stdout_console;
  std::string t = "machine: ";
  t += on.machine;
  t += "\nstart: ";
  t += clock_text(on);
  t += ", count " + std::to_string(on.count) + ", stdout ";
  t += handle_word(on.stdout_console);
  t += ", stdin ";
  t += handle_word(on.stdin_console);
  t += "\n";
  out_->append(t);
}

// A console write of Hi at tick 5 gives: write @5 console "Hi". The bytes are taken by length, so
// a zero byte does not cut them short.
void Transcript::io(const HandleUsed& used) {
  const uint64_t tick = ticks_since_start(machine());
  const Io io = used.io;
  const uint8_t* data = used.data;
  const size_t size = used.size;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool write = io == Io::console_write || io == Io::file_write;
  const bool console = io == Io::console_write || io == Io::console_read;
  line_ = write ? "write @" : "read @";
  line_ += std::to_string(tick);
  line_ += console ? " console \"" : " file \"";
  append_c_escaped(line_, bytes);
  line_ += "\"\n";
  out_->append(line_);
  // Kept in addition to the line above, so that the end can show the whole output joined up,
  // however many writes it took.
  if (io == Io::file_write) file_.append(bytes);
}

void Transcript::end(const Ended& ended) {
  const RunEnd& end = ended.end;
  const Machine& m = machine();
  const uint64_t tick = ticks_since_start(m);
  std::string t = "end @" + std::to_string(tick) + ": " + why_ended(end) + "\n";
  t += end.running() ? "exit status: none, still running\n"
                     : "exit status: " + std::to_string(end.status) + "\n";
  char line[128];
  describe_far(vector_get(kTickVector), line, sizeof line);
  t += std::string("vector 1Ch: ") + line + "\n";
  t += "timer count: " + std::to_string(m.timer.count) + "\n";
  // The BIOS buffer first, then what the keyboard has and has not handed over yet.
  t += "keys unread:";
  // Taking a key removes it, so the loop drains a copy and the machine's own buffer stays as it
  // was.
  KeyboardBuffer rest = m.keyboard;
  // Only the low byte of a buffered key is printed: 0x1C0D appears as 13. The count serves only to
  // choose "none".
  int unread = 0;
  while (auto key = keyboard_take(rest)) t += " " + std::to_string(*key & 0xFF), ++unread;
  for (const uint8_t code : ended.keys_decoded) t += " " + std::to_string(code), ++unread;
  if (unread == 0) t += " none";
  t += std::string("\nterminal input waiting: ") + (ended.input_left ? "yes" : "no");
  t += "\nvideo mode: " + std::to_string(int{m.screen.mode}) + "\n";
  t += "cursor: row " + std::to_string(m.screen.row) + ", column " + std::to_string(m.screen.col) +
       "\n";
  t += "screen:\n";
  for (int r = 0; r < kScreenRows; ++r) {
    std::snprintf(line, sizeof line, "%02d|", r);
    t += line;
    for (int c = 0; c < kScreenCols; ++c)
      cp437::append_utf8(t, cp437::to_unicode(m.screen.at(r, c).ch));
    t += "|\n";
  }
  out_->append(t);
  // Stays true until power-on says otherwise, so a console run has no file section.
  if (!stdout_console_) {
    // Quoted a piece at a time: each byte has an escape of its own, whatever comes beside it, so
    // the pieces quoted are the whole quoted.
    out_->append("file: \"");
    std::string quoted;
    // Pieces read before a failure stay in the transcript; the error goes to the sink and the
    // closing quote is still written.
    const int error = file_.read_back([&](std::string_view piece) {
      quoted.clear();
      append_c_escaped(quoted, piece);
      out_->append(quoted);
    });
    if (error != 0) out_->lose(error);
    out_->append("\"\n");
  }
  out_->flush();
}

}  // namespace pc

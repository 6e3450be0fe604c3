// INT 21h: the DOS services the programs use: vectors, handles, time and the console.
#include <algorithm>
#include <cstring>
#include <optional>

#include "pc/devices/vector_table.h"
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/services/services.h"

namespace pc {
namespace {

constexpr uint16_t kStdin = 0, kStdout = 1, kStderr = 2;
constexpr uint16_t kErrorInvalidFunction = 1, kErrorInvalidHandle = 6, kErrorWriteFault = 29;

void fail(Regs& r, uint16_t error) {
  r.cf = true;
  r.ax(error);
}

void succeed(Regs& r, uint16_t value) {
  r.cf = false;
  r.ax(value);
}

// Handle 1 at the console: each byte through the teletype, all on the screen before returning.
void write_console(Machine& m, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) teletype_byte(m, data[i]);
  m.backend->screen_changed();
  m.backend->present();  // DOS holds nothing back from a character device
  tell(m, HandleUsed{Io::console_write, data, size});
}

void write_handle(Machine& m, Regs& r) {
  const auto* data = static_cast<const uint8_t*>(r.buffer);
  const uint16_t size = r.cx();
  if (r.bx() != kStdout && r.bx() != kStderr) return fail(r, kErrorInvalidHandle);
  if (size == 0 || !data) return succeed(r, 0);
  if (r.bx() == kStdout && std::memchr(data, '\n', size)) break_at(BreakKind::line_written);
  if (r.bx() == kStdout && !m.backend->facts().stdout_console) {
    // What could not be written went nowhere: the run's record holds only what did.
    if (!m.backend->write_stdout(data, size)) return fail(r, kErrorWriteFault);
    tell(m, HandleUsed{Io::file_write, data, size});
    return succeed(r, size);
  }
  write_console(m, data, size);
  succeed(r, size);
}

// The next keystroke of a console line: from the BIOS buffer, or the keyboard once it is empty,
// waiting for one; none where the console's input ends first.
std::optional<uint8_t> next_line_key(Machine& m) {
  for (;;) {
    fill_keyboard();
    if (const auto key = keyboard_take(m.keyboard)) return static_cast<uint8_t>(*key & 0xFF);
    if (m.backend->console_input_ends()) return std::nullopt;
    wait_for(Waiting::line);
  }
}

// One byte of a console line's echo, through the teletype and on to the screen.
void echo(Machine& m, uint8_t byte) {
  teletype_byte(m, byte);
  m.backend->screen_changed();
}

// DOS's line input at the console from keystrokes (where the backend's terminal does not edit the
// line itself): each key echoed until Enter, Backspace taking back the last. Reads into `data` (at
// most `size` bytes, CR LF included); where the input ends first the line ends as it stands,
// without CR LF. Returns its length.
size_t line_from_keys(Machine& m, uint8_t* data, size_t size) {
  size_t got = 0;
  for (;;) {
    const std::optional<uint8_t> code = next_line_key(m);
    if (!code) return got;  // the input ended
    if (*code == '\r') break;
    if (*code == '\b') {
      if (got > 0) {
        --got;
        for (uint8_t b : {'\b', ' ', '\b'}) echo(m, b);
      }
    } else if (*code != 0 && got + 2 < size) {
      data[got++] = *code;
      echo(m, *code);
    }
  }
  echo(m, '\r');
  echo(m, '\n');
  data[got++] = '\r';
  data[got++] = '\n';
  return got;
}

// Handle 0 at the console: DOS takes a whole line in and hands it over as asked, so that nothing
// typed on the line is left for whoever reads the terminal after the program.
void read_handle(Machine& m, Regs& r) {
  auto* data = static_cast<uint8_t*>(r.buffer);
  const uint16_t size = r.cx();
  if (r.bx() != kStdin) return fail(r, kErrorInvalidHandle);
  if (size == 0 || !data) return succeed(r, 0);
  if (!m.backend->facts().stdin_console) {
    const size_t got = m.backend->read_stdin(data, size);
    tell(m, HandleUsed{Io::file_read, data, got});
    return succeed(r, static_cast<uint16_t>(got));
  }
  if (m.console_line_used >= m.console_line.size()) {
    uint8_t line[256];
    const size_t got = m.backend->facts().console_line_from_keys
                           ? line_from_keys(m, line, sizeof line)
                           : m.backend->read_console_line(line, sizeof line);
    tell(m, HandleUsed{Io::console_read, line, got});
    m.console_line.assign(reinterpret_cast<const char*>(line), got);
    m.console_line_used = 0;
    if (got == 0) return succeed(r, 0);
  }
  const size_t n = std::min<size_t>(size, m.console_line.size() - m.console_line_used);
  std::memcpy(data, m.console_line.data() + m.console_line_used, n);
  m.console_line_used += n;
  succeed(r, static_cast<uint16_t>(n));
}

// A character waits at standard input: typed at the console (in the BIOS buffer, a keystroke the
// keyboard has, or input still at the terminal) or left in redirected input. A program polling
// here sleeps until the next tick or key.
bool input_waiting(Machine& m) {
  if (!m.backend->facts().stdin_console) {
    if (m.backend->redirected_input_waiting()) return true;
    wait_for(Waiting::key_or_tick);
    return m.backend->redirected_input_waiting();
  }
  auto waiting = [&] {
    if (!keyboard_empty(m.keyboard)) return true;
    if (!peek_key() && !m.backend->console_input_waiting()) return false;
    if (m.observer) {
      const std::vector<uint8_t> keys = m.backend->keys_decoded();
      m.observer->observe(InputLeftUnread{keys});
    }
    return true;
  };
  if (waiting()) return true;
  wait_for(Waiting::key_or_tick);
  return waiting();
}

// DOS keeps the time of day as the BIOS tick count: ticks since midnight at 1193182/65536 a second.
void time_of_day(Machine& m, Regs& r) {
  sync_ticks();
  const DayTime t = day_time(m.timer.bios_ticks.load());
  r.ch = t.hours;
  r.cl = t.minutes;
  r.dh = t.seconds;
  r.dl = t.hundredths;
}

// DX bit 7: a character device; bits 0 and 1: the console's input and output.
void device_information(Machine& m, Regs& r) {
  if (r.al != kGetDeviceInformation.subfunction) return fail(r, kErrorInvalidFunction);
  uint16_t info = 0;
  switch (r.bx()) {
    case kStdin: info = m.backend->facts().stdin_console ? 0x81 : 0x00; break;
    case kStdout: {
      const Backend::Facts& facts = m.backend->facts();
      info = facts.stdout_console ? 0x82 : facts.stdout_device ? 0x80 : 0x00;
      break;
    }
    case kStderr: info = 0x82; break;
    default: return fail(r, kErrorInvalidHandle);
  }
  r.dx(info);
  r.cf = false;
}

}  // namespace

void dos(Regs& r) {
  Machine& m = machine();
  if (!m.break_enabled) {
    m.break_enabled = true;
    m.backend->check_breaks_from_now();
  }
  switch (r.ah) {
    case kStatusOfStandardInput.function:
      r.al = input_waiting(m) ? 0xFF : 0x00;
      return;
    case kGetTime.function:
      time_of_day(m, r);
      return;
    case kSetInterruptVector.function:
      vector_set(r.al, FarPtr{r.ds, r.dx()});
      if (r.al == kTickVector) {
        ticks_changed();
        break_at(BreakKind::vector_1c);
      }
      return;
    case kGetInterruptVector.function: {
      const FarPtr v = vector_get(r.al);
      r.es = v.segment;
      r.bx(v.offset);
      return;
    }
    case kReadFromHandle.function:
      read_handle(m, r);
      return;
    case kWriteToHandle.function:
      write_handle(m, r);
      return;
    case kGetDeviceInformation.function:  // IOCTL, whose work AL chooses
      device_information(m, r);
      return;
    default: return;
  }
}

}  // namespace pc

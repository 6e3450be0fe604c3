#include "pc/console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc/machine/machine.h"
#include "pc/regs.h"

namespace pc::console {
namespace {

enum class Output { unknown, device, buffered };

Output output = Output::unknown;
uint8_t out_buffer[512];
size_t out_used = 0;

// Writes through DOS handle 1; a failed write is lost, as the C library's would be.
void dos_write(const uint8_t* data, size_t size) {
  Regs r;
  r.ah = 0x40;
  r.bx(1);
  r.cx(static_cast<uint16_t>(size));
  r.buffer = const_cast<uint8_t*>(data);
  intr(0x21, r);
}

void flush() {
  if (out_used > 0) dos_write(out_buffer, out_used);
  out_used = 0;
}

// Standard output goes through at once to a character device and is buffered otherwise.
Output output_kind() {
  if (output == Output::unknown) {
    Regs r;
    r.ah = 0x44;
    r.al = 0x00;
    r.bx(1);
    intr(0x21, r);
    output = (r.dx() & 0x80) ? Output::device : Output::buffered;
    if (output == Output::buffered) at_program_exit(flush);
  }
  return output;
}

}  // namespace

void write_text(const char* text) {
  const Output kind = output_kind();
  uint8_t chunk[256];
  size_t used = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') chunk[used++] = '\r';
    chunk[used++] = static_cast<uint8_t>(*p);
    if (used >= sizeof chunk - 1 || p[1] == '\0') {
      if (kind == Output::device) {
        dos_write(chunk, used);
      } else {
        for (size_t i = 0; i < used; ++i) {
          if (out_used == sizeof out_buffer) flush();
          out_buffer[out_used++] = chunk[i];
        }
      }
      used = 0;
    }
  }
}

namespace {

int text_attr = -1;  // the attribute at the cursor when the program started, blink off

// Read once, before the program has changed anything on the screen through this library.
uint8_t start_attr() {
  if (text_attr < 0) {
    Regs r;
    r.ah = 0x08;  // read character and attribute at cursor
    r.bh = 0;
    intr(0x10, r);
    text_attr = r.ah & 0x7F;
  }
  return static_cast<uint8_t>(text_attr);
}

void set_cursor(uint8_t row, uint8_t col) {
  Regs r;
  r.ah = 0x02;
  r.bh = 0;
  r.dh = row;
  r.dl = col;
  intr(0x10, r);
}

}  // namespace

void clear_screen() {
  Regs r;
  r.ah = 0x06;  // scroll window up; AL 0 blanks it
  r.al = 0;
  r.bh = start_attr();
  r.cx(0x0000);
  r.dh = 24;
  r.dl = 79;
  intr(0x10, r);
  set_cursor(0, 0);
}

void place_cursor(int x, int y) {
  start_attr();
  if (x < 1 || x > 80 || y < 1 || y > 25) return;
  set_cursor(static_cast<uint8_t>(y - 1), static_cast<uint8_t>(x - 1));
}

void print(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  write_text(text);
}

bool key_waiting() {
  Regs r;
  r.ah = 0x0B;  // status of standard input
  intr(0x21, r);
  return r.al != 0;
}

int32_t parse_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  // Unsigned, so that the wrap-around is arithmetic and not overflow.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

void get_time(DosTime& t) {
  Regs r;
  r.ah = 0x2C;  // get time
  intr(0x21, r);
  t.ti_hour = r.ch;
  t.ti_min = r.cl;
  t.ti_sec = r.dh;
  t.ti_hund = r.dl;
}

int read_char() {
  uint8_t c = 0;
  Regs r;
  r.ah = 0x3F;
  r.bx(0);
  r.cx(1);
  r.buffer = &c;
  intr(0x21, r);
  if (r.cf || r.ax() == 0) return -1;
  return c;
}

}  // namespace pc::console

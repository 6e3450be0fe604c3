#include "pc/console.h"

#include <cstdint>
#include <cstring>

#include "pc/machine.h"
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
    if (output == Output::buffered) at_power_off(flush);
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

// washcycle: plays through the timed phases of a water process, counting timer ticks in a handler
// of its own on the tick vector 1Ch. ESC pauses the count and any other key resumes it.
#include <atomic>
#include <cstdint>

#include "pc/console.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace washcycle {

// Shared with the tick handler: each access is one indivisible 16-bit read or write.
static_assert(std::atomic<int16_t>::is_always_lock_free);

// Ticks counted since control was installed, leaving out those that came while paused; written
// only by control.
std::atomic<int16_t> time{0};
// The pause flag, 1 while paused; written only by kbd.
std::atomic<int16_t> stop{0};
// Becomes 't' when the last phase is announced; the main loop runs until then.
unsigned char halt = 'f';
// The handler that held vector 1Ch when the program started.
pc::FarPtr old;

// One poll of the keyboard that never waits: ESC pauses the count, any other key resumes it.
static void kbd() {
  uint8_t pressed = 0;
  uint8_t key = 0;
  pc::Regs r;
  r.ah = 0x01;  // check for keystroke
  pc::intr(0x16, r);
  if (!r.zf) {
    r.ah = 0x00;  // read keystroke: takes out the one just found, at once
    pc::intr(0x16, r);
    key = r.al;
    pressed = 1;
  }
  if (pressed == 1) {
    stop = key == 27 ? 1 : 0;
    if (stop == 1) pc::console::write_text("proces zastaven\n");
  }
}

// The tick handler: counts the tick unless paused, then passes it on to the handler before it.
static void control() {
  if (stop == 0) time = static_cast<int16_t>(time + 1);
  pc::chain(old);
}

// Hooks the tick, announces each phase as the count reaches it, gives the tick back and waits for
// one character of standard input.
static void main() {
  int16_t state = 0;
  int16_t last = -1;
  pc::Regs r;

  r.ah = 0x35;  // get interrupt vector
  r.al = 0x1C;
  pc::intr(0x21, r);
  old = pc::FarPtr{r.es, r.bx()};

  const pc::FarPtr handler = pc::far_address(control);
  r.ah = 0x25;  // set interrupt vector
  r.al = 0x1C;
  r.ds = handler.segment;
  r.dx(handler.offset);
  pc::intr(0x21, r);

  while (halt != 't') {
    kbd();
    if (time < 20) {
      state = 1;
    } else if (time < 30) {
      state = 2;
    } else if (time < 40) {
      state = 3;
    } else if (time < 50) {
      state = 4;
    } else if (time < 60) {
      state = 5;
    } else if (time < 90) {
      state = 6;
    } else {
      state = 7;
    }
    if (state != last) {
      switch (state) {
        case 1: pc::console::write_text("napoustim vodu\n"); break;
        case 2:
        case 4: pc::console::write_text(">\n"); break;
        case 3:
        case 5: pc::console::write_text("<\n"); break;
        case 6: pc::console::write_text("vypoustim vodu\n"); break;
        default:
          pc::console::write_text("konec\n");
          halt = 't';
          break;
      }
    }
    last = state;
  }

  r.ah = 0x25;  // set interrupt vector: the handler found at start
  r.al = 0x1C;
  r.ds = old.segment;
  r.dx(old.offset);
  pc::intr(0x21, r);

  pc::console::read_char();
}

}  // namespace washcycle

int main() {
  washcycle::main();
}

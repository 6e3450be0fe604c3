// INT 16h: the keyboard BIOS over the keyboard buffer.
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/services/services.h"

namespace pc {

void bios_keyboard(Regs& r) {
  Machine& m = machine();
  switch (r.ah) {
    case kReadKeystroke.function:  // waits for one and takes it out of the buffer
      for (;;) {
        fill_keyboard();
        if (auto key = keyboard_take(m.keyboard)) {
          r.ax(*key);
          break_at(BreakKind::key_read);
          return;
        }
        // With no keyboard at all the wait would never end.
        if (m.backend->keyboard_missing()) stop_program(run_end(EndReason::no_keyboard));
        wait_for(Waiting::key);
      }
    case kCheckForKeystroke.function: {  // the keystroke stays in the buffer
      fill_keyboard();
      if (keyboard_empty(m.keyboard)) {
        // Nothing a polling program sees can change before a keystroke or the next tick.
        wait_for(Waiting::key_or_tick);
        fill_keyboard();
      }
      const auto key = keyboard_peek(m.keyboard);
      r.zf = !key;
      if (key) r.ax(*key);
      return;
    }
    default: return;
  }
}

}  // namespace pc

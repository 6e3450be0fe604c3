// The web backend: the browser's clocks, the keys a page queues, and the screen the page draws.
#pragma once

#include "pc/machine/backend.h"

namespace pc {

// The machine of a program running in a web page (pc/web/page.h says what the page provides).
Backend* make_web_backend();

// The page's controls of the machine's time, between the program's steps: `what` 0 runs it at
// `num`/`den` of real time (num 0, as fast as it goes, a replay's alone), 1 holds it, 2 steps it
// a tick, 3 lets it make one more service call. A replay's time is its pacer's.
void control_time(int what, int num, int den);

}  // namespace pc

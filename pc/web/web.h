// The web backend: the browser's clocks, the keys a page queues, and the screen the page draws.
#pragma once

#include "pc/machine/backend.h"
#include "pc/machine/time_control.h"

namespace pc {

// The machine of a program running in a web page (pc/web/page.h says what the page provides).
Backend* make_web_backend();

// The page's controls of the machine's time, between the program's steps: run at `num`/`den` of
// real time (num 0, as fast as it goes, a replay's alone), held, stepped a tick, or let make one
// more service call. A replay's time is its pacer's.
void control_time(TimeCommand what, int num, int den);

}  // namespace pc

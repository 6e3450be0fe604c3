// The web backend: the browser's clocks, the keys a page queues, and the screen the page draws.
#pragma once

#include "pc/machine/backend.h"

namespace pc {

// The machine of a program running in a web page (pc/web/page.h says what the page provides).
Backend* make_web_backend();

}  // namespace pc

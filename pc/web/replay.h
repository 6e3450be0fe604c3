// A replay in the page: the virtual machine running a script or a recording, paced to the
// browser's clock so that it goes at its recorded speed, and drawn on the page as the web backend
// draws. The page can hold it paused; keys typed meanwhile are not its (the script has its keys).
#pragma once

#include <memory>

#include "pc/machine/backend.h"

namespace pc {

// `vm` (the virtual machine's backend, pc/vm/vm.h) paced and drawn: every call goes on to it, and
// where its clock has moved ahead of the page's, less the time held paused, the replay gives the
// page the thread until the page's clock catches up.
Backend* make_replay_backend(std::unique_ptr<Backend> vm);

}  // namespace pc

// A replay in the page: the virtual machine running a script or a recording, paced to the
// browser's clock so that it goes at its recorded speed, and drawn on the page as the web backend
// draws. The page can hold it paused; keys typed meanwhile are not its (the script has its keys).
#pragma once

#include <memory>

#include "pc/machine/pacer.h"

namespace pc {

// The pacer the virtual machine is given (pc/vm/vm.h): where its clock has moved ahead of the
// page's, less the time held paused, it gives the page the thread until the page's clock catches
// up.
std::unique_ptr<Pacer> make_replay_pacer();

}  // namespace pc

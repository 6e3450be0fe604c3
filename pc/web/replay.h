// A replay in the page: the virtual machine running a script or a recording, paced to the
// browser's clock so that it goes at its recorded speed, and drawn on the page as the web backend
// draws. The page can hold it paused; keys typed meanwhile are not its (the script has its keys).
#pragma once

#include <memory>

#include "pc/machine/pacer.h"
#include "pc/machine/time_control.h"

namespace pc {

// The pacer the virtual machine is given (pc/vm/vm.h): where its clock has moved ahead of the
// replay's time, which follows the page's clock as the page's controls say, it gives the page the
// thread until that time catches up.
std::unique_ptr<Pacer> make_replay_pacer();

// The page's control of a replay's time, as control_time (web.h) takes it: run at `speed`, held,
// stepped a tick, or let make one more service call. False where no replay runs.
bool replay_time(TimeCommand what, Speed speed);

}  // namespace pc

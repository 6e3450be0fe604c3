// The program's own command line, for what watches the run: a recording names the program and its
// arguments, so that a replay needs nothing but the recording.
#pragma once

#include <string>
#include <vector>

namespace pc {

// The arguments the program was started with, its name not among them (from /proc/self/cmdline;
// none where that cannot be read).
std::vector<std::string> command_line_arguments();

}  // namespace pc

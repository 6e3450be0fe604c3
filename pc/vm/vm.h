// The virtual machine backend: a scripted keyboard, a virtual clock and a transcript, for tests
// and for replaying a run recorded on the host.
#pragma once

#include <memory>
#include <string>

#include "pc/machine/backend.h"
#include "pc/machine/pacer.h"

namespace pc {

// The virtual machine run by the script at `script_path`, or null (with a message) if unreadable.
Backend* make_virtual_backend(const char* script_path);
// The same, or null with `error` the one line that message would be ("realmode: …"), unprinted;
// paced by `pacer` where one is given (the page's replay).
Backend* make_virtual_backend(const char* script_path, std::string& error,
                              std::unique_ptr<Pacer> pacer = nullptr);

}  // namespace pc

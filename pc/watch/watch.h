// What watches a run, each part switched on by the environment: the trace (REALMODE_TRACE), the
// transcript (REALMODE_TRANSCRIPT on the host; always on the virtual machine) and the recording of
// a host run for the virtual machine (REALMODE_RECORD). Each is an observer of its own
// (pc/watch/trace.h, transcript.h, record.h); the watch hands every report of the machine on to
// each of them in turn, and a further observer joins them without a change to the machine.
#pragma once

#include <memory>
#include <vector>

#include "pc/machine/observer.h"

namespace pc {

class Watch final : public Observer {
 public:
  void add(std::unique_ptr<Observer> observer) { observers_.push_back(std::move(observer)); }
  // The observers as one: none, the one alone (which spares each report a step), or the watch.
  static std::unique_ptr<Observer> as_one(std::unique_ptr<Watch> watch);

  void observe(const Event& event) override {
    for (auto& o : observers_) o->observe(event);
  }

 private:
  std::vector<std::unique_ptr<Observer>> observers_;
};

// Opens what the environment asks for, before the machine touches the terminal; `script` is the
// virtual machine's script, null on the host. A path that cannot be written ends the program here:
// one line on standard error naming it, exit status 2, with every file as it was (each is checked
// before any is emptied, and one the checks made is taken away again); so does one file named by
// two of REALMODE_VM, REALMODE_TRACE, REALMODE_TRANSCRIPT and REALMODE_RECORD, or by one of them
// and standard output where the virtual machine's transcript goes there (a character device
// excepted), before any is opened. Null when nothing watches.
std::unique_ptr<Observer> watch_open(const char* script);

}  // namespace pc

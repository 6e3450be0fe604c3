// What paces a virtual machine to a clock outside it: the page's replay, which runs a script at
// its recorded speed. The virtual machine calls it at its safe points and after each jump of its
// clock, never inside a raised tick nor on the way out; there it may wait for its own clock to
// catch up, draw, give its thread away, or end the run (a Stop).
#pragma once

#include "pc/machine/observer.h"
#include "pc/machine/run_end.h"

namespace pc {

class Pacer {
 public:
  virtual ~Pacer() = default;
  // The program is between two of its steps.
  virtual void at_safe_point() = 0;
  // The virtual clock has jumped to the next tick while the program waits for `what`.
  virtual void after_jump(Waiting what) = 0;
  // A break point has been reached: the time the machine is paced to stands, as the page's Pause
  // holds it.
  virtual void hold() {}
  // The run has ended as `end` says, and the machine is going down: shown, never waited for.
  virtual void ended(const RunEnd& end) = 0;
};

}  // namespace pc

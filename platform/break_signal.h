// SIGINT as the PC's break key: the handler only notes it and wakes whoever
// sleeps; the machine turns it into the break key at its next service call.
#pragma once

namespace vulqa {

class BreakSignal {
 public:
  // Arms the handler, keeping the one it replaces; the destructor restores it.
  BreakSignal();
  ~BreakSignal();
  BreakSignal(const BreakSignal&) = delete;
  BreakSignal& operator=(const BreakSignal&) = delete;

  // True once for every SIGINT that arrived since the last call.
  static bool Take();
  // A descriptor that becomes readable when SIGINT arrives, for poll();
  // Take() empties it again. -1 while no handler is armed.
  static int WakeFd();
};

}  // namespace vulqa

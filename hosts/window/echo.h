// The terminal the window was started from. Its line discipline echoes the
// interrupt key as "^C" when it sends SIGINT, and the program then writes the
// "^C" of its break to standard output as well: two on the same line. While
// the window runs, that terminal echoes control keys as they are (unseen)
// rather than as "^C"; everything else it echoes as before, for the shell
// that reads it later.
#pragma once

#include <termios.h>

#include "hosts/signals.h"

namespace vulqa {

class BreakEchoOff {
 public:
  // Nothing to do where no standard descriptor is our controlling terminal,
  // where that terminal echoes nothing, or where we run in its background.
  explicit BreakEchoOff(Signals& signals);
  ~BreakEchoOff();
  BreakEchoOff(const BreakEchoOff&) = delete;
  BreakEchoOff& operator=(const BreakEchoOff&) = delete;

 private:
  Signals& signals_;
  bool hooked_ = false;
  Signals::Hook hook_{};
};

// Puts the terminal's modes back now, if a BreakEchoOff changed them, for a
// program that ends without unwinding (a lost X connection). Async-signal-safe.
void PutBackBreakEcho();

}  // namespace vulqa

// How both windows (SDL's and our own X window) sleep between frames: on the
// display's connection and the signals' wake pipe, for at most a second at a
// time, so that a signal or an event ends the sleep at once.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "hosts/clock.h"
#include "hosts/host.h"
#include "hosts/signals.h"

namespace vulqa {

// The milliseconds from `now` to `until`, rounded up so that the wait never
// ends before the frame is due, and at most 1000; -1 for no deadline.
inline int WaitMilliseconds(Clock::Duration until, Clock::Duration now) {
  if (until == Host::kNoDeadline) return -1;
  return static_cast<int>(
      std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 1000));
}

// Sleeps on `display_fd` and the signals' wake pipe for `timeout` ms (-1: for
// ever): whether events came. A signal ends the sleep with false, its note
// left for the loop (the break key) once the pipe is drained.
inline bool DisplayReadable(int display_fd, Signals* signals, int timeout) {
  pollfd fds[2] = {{display_fd, POLLIN, 0}, {signals != nullptr ? signals->WakeFd() : -1, POLLIN, 0}};
  const int ready = poll(fds, 2, signals != nullptr ? signals->Timeout(timeout) : timeout);
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    signals->Drain();
    return false;
  }
  return ready > 0;
}

}  // namespace vulqa

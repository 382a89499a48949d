// The one loop that takes a run of the machine to its end, for every host
// that has a screen, a keyboard or a script: main, the headless runs of the
// tests and tools, and any host that owns its loop this way.
//
// Each turn: the keys that came go in, the machine runs for the time that
// passed on the clock, the host shows what changed, and then waits until its
// next frame is due, or while the program waits for a key, for input only
// (no CPU at all while the still picture waits). On a virtual clock the
// host's wait moves the clock, so the same loop gives repeatable runs.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "common/result.h"
#include "hosts/host.h"
#include "hosts/clock.h"
#include "machine/machine.h"

namespace vulqa {

// Woken this much later than it asked (a stalled host, a stopped process),
// the loop forgets the time lost rather than letting the machine race to
// make it up. A shorter delay is made up, step by step, in the next run.
inline constexpr Clock::Duration kMaxLag = std::chrono::milliseconds(50);

// Runs the program `machine` holds (see Machine::Start) on `host` until it
// ends, with time from `clock`; the exit status. `break_flag`, if given, is
// set from outside (Ctrl-C as a signal) and taken as the break key before
// each run. Anything a host or the machine throws comes out of here.
int RunToEnd(Machine& machine, Host& host, Clock& clock, std::atomic<bool>* break_flag = nullptr);

// RunToEnd for a program's own run (main): the program's exit status, or,
// whatever the run threw, of any kind, one line that says what (main ends
// with exit status 1 then, never with a status of the program's own).
Result<int> RunToEndCaught(Machine& machine, Host& host, Clock& clock, std::atomic<bool>* break_flag);

}  // namespace vulqa

#include "hosts/run.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace vulqa {

int RunToEnd(Machine& machine, Host& host, Clock& clock, std::atomic<bool>* break_flag) {
  // The machine time the clock stands for is the clock's time plus `shift`;
  // time forgotten after a stall moves it.
  Clock::Duration shift = machine.Deadline() - clock.Now();
  const auto take_keys = [&](bool wanted) {
    if (break_flag != nullptr && break_flag->load(std::memory_order_relaxed) && break_flag->exchange(false)) {
      machine.Press(KeyEvent::Break());
    }
    host.TakeKeys(machine, machine.MachineTime() - shift, wanted);
  };

  // From the start to the first wait: the mode set, the file, the picture.
  Machine::Result result = machine.Run(Clock::Duration::zero());
  for (;;) {
    host.Show();
    if (result.Ended()) {
      host.Finish();
      return result.exit_status;
    }
    const Clock::Duration asked_at = clock.Now();
    const Clock::Duration deadline = result.NeedsKey() ? Host::kNoDeadline : host.NextFrame();
    host.Wait(deadline);
    const Clock::Duration now = clock.Now();
    Clock::Duration budget = std::max(Clock::Duration::zero(), now + shift - machine.Deadline());
    if (!result.NeedsKey() && deadline != Host::kNoDeadline) {
      // Behind by more than the wait asked for and kMaxLag (the host
      // stalled while it showed or waited): only the wait's time is run.
      const Clock::Duration asked = std::max(Clock::Duration::zero(), deadline - asked_at);
      if (budget > asked + kMaxLag) {
        shift -= budget - asked;
        budget = asked;
      }
    }
    if (result.NeedsKey()) {
      // The time passes in the key wait first, so that the key read now
      // starts the machine from now rather than from where the wait began.
      result = machine.Run(budget);
      budget = Clock::Duration::zero();
      if (result.Ended()) continue;
    }
    take_keys(result.NeedsKey());
    result = machine.Run(budget);
  }
}

Result<int> RunToEndCaught(Machine& machine, Host& host, Clock& clock, std::atomic<bool>* break_flag) {
  try {
    return RunToEnd(machine, host, clock, break_flag);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    std::string error = *e.what() != '\0' ? e.what() : "the run failed, and nothing said why";
    for (char& c : error) c = c == '\n' || c == '\r' ? ' ' : c;
    return Fail(std::move(error));
  } catch (...) {
    // Thrown by no code of ours: still one line and a failure, not an abort.
    return Fail("the run failed with an exception of no known kind");
  }
}

}  // namespace vulqa

// The time of a loop that runs the machine (the machine itself reads no
// clock: it is handed its time). For a real run it is the wall clock; for
// tests and the recorder it is a virtual clock that moves only when told to,
// so nothing ever sleeps and every run is repeatable.
#pragma once

#include <chrono>

namespace vulqa {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;

  static Clock Wall() { return Clock(false); }
  static Clock Virtual() { return Clock(true); }

  // Time since the clock was made.
  Duration Now() const {
    if (virtual_) return virtual_now_;
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - origin_);
  }
  // A virtual clock moves forward to `t` (never back); the wall clock moves by itself.
  void AdvanceTo(Duration t) {
    if (virtual_ && t > virtual_now_) virtual_now_ = t;
  }

 private:
  explicit Clock(bool is_virtual) : virtual_(is_virtual), origin_(std::chrono::steady_clock::now()) {}

  bool virtual_;
  std::chrono::steady_clock::time_point origin_;
  Duration virtual_now_{};
};

}  // namespace vulqa

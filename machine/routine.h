// A routine of the emulated program that can wait: a C++20 coroutine. The
// machine's waiting services (the key wait, the key test, and the services
// that may end the program) are what it awaits; a routine awaits another with
// `co_await Other();`, which starts it at once and comes back when it
// returns, without growing the stack (symmetric transfer).
//
// A routine starts suspended and is run by whoever holds it: the machine
// holds the program's outermost routine and resumes whatever the program
// waits in. Destroying the outermost frame destroys every routine it is
// awaiting, so an ended program is taken down in one call.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace vulqa {

class [[nodiscard]] Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  struct promise_type {
    // Where to go on when this routine returns: the routine awaiting it, or
    // back to whoever resumed the outermost one.
    std::coroutine_handle<> continuation = std::noop_coroutine();

    Routine get_return_object() noexcept { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Return {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle self) noexcept { return self.promise().continuation; }
        void await_resume() noexcept {}
      };
      return Return{};
    }
    void return_void() noexcept {}
    // A fault of ours (a buffer too small, memory gone) goes on out of the
    // resume that ran into it, to whoever called the machine.
    void unhandled_exception() { throw; }
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }

  // Awaited: this routine starts now, and the awaiting one goes on when it returns.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  void await_resume() const noexcept {}

  // For the holder of the outermost routine.
  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return handle_.done(); }
  std::coroutine_handle<> Frame() const { return handle_; }
  void Reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

 private:
  explicit Routine(Handle handle) : handle_(handle) {}
  Handle handle_{};
};

}  // namespace vulqa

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

#include <exception>
#include <utility>

// The standard's coroutine support, or the experimental one of older
// libc++ releases (Emscripten's), whose compiler takes either.
#if __has_include(<coroutine>)
#include <coroutine>
namespace vulqa {
namespace coro = std;
}
#else
#include <experimental/coroutine>
#if defined(__clang__) && __has_warning("-Wdeprecated-experimental-coroutine")
#pragma clang diagnostic ignored "-Wdeprecated-experimental-coroutine"
#endif
namespace vulqa {
namespace coro = std::experimental;
}
#endif

// Symmetric transfer is a tail call, which WebAssembly has only as a feature
// of its own. Without it an awaited routine is started, and its awaiting
// routine resumed, by plain calls: the program's routines nest two deep, so
// the stack stays as shallow.
#if !defined(VULQA_SYMMETRIC_TRANSFER) && defined(__wasm__) && !defined(__wasm_tail_call__)
#define VULQA_SYMMETRIC_TRANSFER 0
#elif !defined(VULQA_SYMMETRIC_TRANSFER)
#define VULQA_SYMMETRIC_TRANSFER 1
#endif

namespace vulqa {

class [[nodiscard]] Routine {
 public:
  struct promise_type;
  using Handle = coro::coroutine_handle<promise_type>;

  struct promise_type {
    // Where to go on when this routine returns: the routine awaiting it, or
    // back to whoever resumed the outermost one.
    coro::coroutine_handle<> continuation = coro::noop_coroutine();
    // Without symmetric transfer: the awaiting routine is suspended on this
    // one, to be resumed when it returns.
    bool awaited = false;

    Routine get_return_object() noexcept { return Routine(Handle::from_promise(*this)); }
    coro::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Return {
        bool await_ready() noexcept { return false; }
#if VULQA_SYMMETRIC_TRANSFER
        coro::coroutine_handle<> await_suspend(Handle self) noexcept { return self.promise().continuation; }
#else
        void await_suspend(Handle self) noexcept {
          if (self.promise().awaited) self.promise().continuation.resume();
        }
#endif
        void await_resume() noexcept {}
      };
      return Return{};
    }
    void return_void() noexcept {}
    // What a routine cannot go on from (memory gone; a host's Output that
    // lost its display) goes on out of the resume that ran into it, to
    // whoever called the machine: RunToEndCaught makes it one line and exit
    // code 1. The program's own errors never get here (they are its error
    // reports), nor do our faults (common/fault.h stops at once).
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
#if VULQA_SYMMETRIC_TRANSFER
  coro::coroutine_handle<> await_suspend(coro::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
#else
  bool await_suspend(coro::coroutine_handle<> awaiting) {
    handle_.promise().continuation = awaiting;
    handle_.resume();
    if (handle_.done()) return false;  // it returned at once: the awaiting one goes on
    handle_.promise().awaited = true;
    return true;
  }
#endif
  void await_resume() const noexcept {}

  // For the holder of the outermost routine.
  bool Valid() const { return static_cast<bool>(handle_); }
  bool Done() const { return handle_.done(); }
  coro::coroutine_handle<> Frame() const { return handle_; }
  void Reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

 private:
  explicit Routine(Handle handle) : handle_(handle) {}
  Handle handle_{};
};

}  // namespace vulqa

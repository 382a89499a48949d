// Every signal the program handles, in one place, armed once by main.
//
// The handlers only note what arrived and write a byte into one self-pipe,
// so that whoever sleeps in a poll wakes up; the program acts on the notes at
// its own pace. SIGINT is the break key. SIGWINCH is noted for the host that
// asks. A host that changes the terminal registers a pair of restore hooks:
// every ending signal runs their `leave` and then ends the program by that
// same signal; SIGTSTP runs `leave`, stops, and on the way back SIGCONT runs
// `resume`.
//
// Reading the notes: empty the pipe first (Drain), then look at the notes.
// The handlers set a note before they write their byte, so a byte that is
// drained always has its note in place, and none is lost.
#pragma once

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <string_view>

namespace vulqa {

// Keeps every signal out of this thread while it lives: for state that a
// handler reads (a terminal's modes and the flags that say which are in
// force) and that must change all at once.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

class Signals {
 public:
  enum class Note { kBreak, kResize, kContinued };

  // Run inside a signal handler: both must be async-signal-safe.
  struct Hook {
    void (*leave)(void* context);   // the program ends by a signal now, or stops
    void (*resume)(void* context);  // the program goes on after a stop
    void* context;
  };

  // With no pipe (no descriptors left at start) a wait lasts at most this
  // long before it looks at the notes again: a signal that arrives just
  // before the wait is then seen this late at worst.
  static constexpr int kSliceMs = 50;

  // Makes the pipe and arms SIGINT. Only one may be armed at a time; the
  // destructor puts back every handler it replaced.
  Signals();
  ~Signals();
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // SIGWINCH is noted as kResize from now on.
  void WatchResize();
  // `hook` (kept by address until removed) runs on every ending signal and
  // around every stop. While any hook is registered, those signals are
  // handled here; with none, they take their usual course.
  void AddHook(const Hook& hook);
  void RemoveHook(const Hook& hook);

  // Readable after every note; -1 when no pipe could be made.
  int WakeFd() const;
  // The timeout to give poll() for a wait of `timeout_ms` (-1: for ever):
  // the same, or at most kSliceMs when there is no pipe to wake it.
  int Timeout(int timeout_ms) const;
  // Empties the pipe.
  void Drain() const;
  bool Pending(Note note) const;
  // True once for everything noted since the last call.
  bool Take(Note note);
  // The break key's note, for the loop that runs the machine to take (RunToEnd).
  std::atomic<bool>& BreakFlag();
  // How many times SIGINT has arrived so far.
  unsigned Interrupts() const;
  // While on, SIGINT is no break key but ends the program at once, as the
  // ending signals do: for a program that can no longer take its break key
  // in its own time (it waits for a terminal that takes nothing).
  void InterruptEnds(bool on);
  // While on, a SIGINT that comes while the last one's break key is still
  // waiting to be taken ends the program at once: the program is held up
  // somewhere it cannot take it (a window's X server that answers nothing),
  // and a second Ctrl-C must not go unheard as well.
  void InterruptEndsWhenRepeated(bool on);

  // Ends the program now as `signal_number` ends it: the restore hooks run,
  // then the signal's usual action, whatever handler or ignoring was in place.
  [[noreturn]] static void EndBy(int signal_number);

  // For restore hooks: writes `bytes` to `fd` only as far as the descriptor
  // takes them at once or within a fraction of a second, so that a terminal
  // nobody reads cannot hold a dying program. Async-signal-safe.
  static void WriteBounded(int fd, std::string_view bytes);
};

// Signals::InterruptEndsWhenRepeated for as long as it lives (nothing when
// `signals` is null): a window holds one from before it connects to after
// its connection is closed.
class RepeatedInterruptEnds {
 public:
  explicit RepeatedInterruptEnds(Signals* signals) : signals_(signals) {
    if (signals_ != nullptr) signals_->InterruptEndsWhenRepeated(true);
  }
  ~RepeatedInterruptEnds() {
    if (signals_ != nullptr) signals_->InterruptEndsWhenRepeated(false);
  }
  RepeatedInterruptEnds(const RepeatedInterruptEnds&) = delete;
  RepeatedInterruptEnds& operator=(const RepeatedInterruptEnds&) = delete;

 private:
  Signals* signals_;
};

}  // namespace vulqa

#include "hosts/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/fault.h"

namespace vulqa {

namespace {

// The signals whose usual course ends the program. SIGINT is not one of
// them: it is the break key, and the program ends by it in its own time.
constexpr int kEnding[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP,
                           SIGSYS,  SIGXCPU, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
constexpr int kMaxHooks = 4;
// How long a restore hook's write may wait for a terminal that takes nothing.
constexpr long kWriteBoundMs = 200;

std::atomic<bool> g_notes[3];
std::atomic<unsigned> g_interrupts{0};
std::atomic<bool> g_interrupt_ends{false};
std::atomic<bool> g_repeat_ends{false};
int g_pipe[2] = {-1, -1};
bool g_armed = false;
bool g_resize_watched = false;
int g_hook_count = 0;
std::atomic<const Signals::Hook*> g_hooks[kMaxHooks];
struct sigaction g_previous[NSIG];

std::atomic<bool>& NoteOf(Signals::Note note) { return g_notes[static_cast<int>(note)]; }

// Async-signal-safe: the note first, then the byte (see the header).
void Notify(Signals::Note note) {
  NoteOf(note).store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a byte that wakes the wait: none is lost.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  }
}

void RunLeaveHooks() {
  for (const auto& slot : g_hooks) {
    if (const Signals::Hook* hook = slot.load(); hook != nullptr && hook->leave != nullptr) hook->leave(hook->context);
  }
}

void RunResumeHooks() {
  for (const auto& slot : g_hooks) {
    if (const Signals::Hook* hook = slot.load(); hook != nullptr && hook->resume != nullptr) hook->resume(hook->context);
  }
}

// The signal's own action, at once: raised while it is blocked (as it is in
// its handler, and in EndBy), taking effect when it is let through.
void UsualAction(int signal_number) {
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal_number, &usual, nullptr);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

void OnEnding(int signal_number) {
  RunLeaveHooks();
  // End the way the signal would have without us.
  UsualAction(signal_number);
  // A fault that raise() could not end comes back on return, now unhandled.
}

void OnInterrupt(int) {
  const int saved = errno;
  g_interrupts.fetch_add(1);
  if (g_interrupt_ends.load() || (g_repeat_ends.load() && NoteOf(Signals::Note::kBreak).load())) {
    OnEnding(SIGINT);
  }
  Notify(Signals::Note::kBreak);
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  Notify(Signals::Note::kResize);
  errno = saved;
}

void OnStop(int) {
  const int saved = errno;
  RunLeaveHooks();
  // Stop as SIGTSTP stops: the usual action, raised while it is still
  // blocked, taking effect when it is let through here. Every other signal of
  // ours stays blocked until this handler returns, so the SIGCONT that ends
  // the stop runs its handler only after this one is done.
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &usual, &ours);
  raise(SIGTSTP);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // stopped here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &only, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  RunResumeHooks();
  Notify(Signals::Note::kContinued);
  errno = saved;
}

// No handler of ours runs inside another: each blocks all of them.
sigset_t OurSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kEnding) sigaddset(&set, s);
  for (int s : {SIGINT, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&set, s);
  return set;
}

// sigaction fails only for a signal that cannot be caught, and ours all can:
// its result is not looked at, here or in Restore.
void Install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = OurSignals();
  action.sa_flags = flags;
  sigaction(signal_number, &action, &g_previous[signal_number]);
}

void Restore(int signal_number) { sigaction(signal_number, &g_previous[signal_number], nullptr); }

void InstallHookSignals() {
  for (int s : kEnding) {
    // An ending signal ignored from the start (nohup) stays ignored.
    struct sigaction current {};
    sigaction(s, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
      g_previous[s] = current;
      continue;
    }
    Install(s, OnEnding, 0);
  }
  Install(SIGTSTP, OnStop, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
}

void RemoveHookSignals() {
  for (int s : kEnding) Restore(s);
  Restore(SIGTSTP);
  Restore(SIGCONT);
}

}  // namespace

Signals::Signals() {
  // Only main arms them, once: the handlers are the process's, not an object's.
  if (g_armed) ProgrammingFault("the signals are armed already");
  g_armed = true;
  for (auto& note : g_notes) note.store(false);
  g_interrupts.store(0);
  g_interrupt_ends.store(false);
  g_repeat_ends.store(false);
  // Without descriptors to spare there is no pipe: waits then look at the
  // notes every kSliceMs instead (see Timeout).
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  // No SA_RESTART: a read that waits returns, and the break check sees the key.
  Install(SIGINT, OnInterrupt, 0);
}

Signals::~Signals() {
  while (g_hook_count > 0) {
    for (auto& slot : g_hooks) {
      if (const Hook* hook = slot.load()) RemoveHook(*hook);
    }
  }
  if (g_resize_watched) Restore(SIGWINCH);
  g_resize_watched = false;
  g_interrupt_ends.store(false);
  g_repeat_ends.store(false);
  Restore(SIGINT);
  for (int& fd : g_pipe) {
    // Our own pipe, of wake bytes only: its close can lose nothing.
    if (fd >= 0) close(fd);
    fd = -1;
  }
  g_armed = false;
}

void Signals::WatchResize() {
  if (g_resize_watched) return;
  g_resize_watched = true;
  Install(SIGWINCH, OnResize, SA_RESTART);
}

void Signals::AddHook(const Hook& hook) {
  for (auto& slot : g_hooks) {
    const Hook* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &hook)) {
      if (g_hook_count++ == 0) InstallHookSignals();
      return;
    }
  }
  // One hook for each host that changes the terminal, and one host at a time.
  ProgrammingFault("too many restore hooks");
}

void Signals::RemoveHook(const Hook& hook) {
  for (auto& slot : g_hooks) {
    const Hook* ours = &hook;
    if (slot.compare_exchange_strong(ours, nullptr)) {
      if (--g_hook_count == 0) RemoveHookSignals();
      return;
    }
  }
}

int Signals::WakeFd() const { return g_pipe[0]; }

int Signals::Timeout(int timeout_ms) const {
  if (g_pipe[0] >= 0) return timeout_ms;
  return timeout_ms < 0 || timeout_ms > kSliceMs ? kSliceMs : timeout_ms;
}

void Signals::Drain() const {
  char drain[64];
  while (g_pipe[0] >= 0 && read(g_pipe[0], drain, sizeof drain) > 0) {
  }
}

bool Signals::Pending(Note note) const { return NoteOf(note).load(std::memory_order_relaxed); }

bool Signals::Take(Note note) {
  std::atomic<bool>& flag = NoteOf(note);
  return flag.load(std::memory_order_relaxed) && flag.exchange(false);
}

std::atomic<bool>& Signals::BreakFlag() { return NoteOf(Note::kBreak); }

unsigned Signals::Interrupts() const { return g_interrupts.load(); }

void Signals::InterruptEnds(bool on) { g_interrupt_ends.store(on); }

void Signals::InterruptEndsWhenRepeated(bool on) { g_repeat_ends.store(on); }

void Signals::EndBy(int signal_number) {
  // No handler runs from here on: the hooks run once, and nothing outlives them.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  RunLeaveHooks();
  UsualAction(signal_number);
  // Only a signal whose usual action is not to end (none that we are asked for) gets here.
  _exit(128 + signal_number);
}

void Signals::WriteBounded(int fd, std::string_view bytes) {
  timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // One byte a time, each after poll() said there is room: a write of one
  // byte into room for at least one never waits, whatever the descriptor's
  // blocking mode (which is shared with the shell and not ours to change).
  while (!bytes.empty()) {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (spent_ms >= kWriteBoundMs) return;
    pollfd out{fd, POLLOUT, 0};
    const int ready = poll(&out, 1, static_cast<int>(kWriteBoundMs - spent_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & POLLOUT) == 0) return;
    const ssize_t n = write(fd, bytes.data(), 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(1);
  }
}

}  // namespace vulqa

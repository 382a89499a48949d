#include "hosts/window/echo.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace vulqa {

namespace {

// One terminal for the whole program; what the signal hooks read.
struct EchoState {
  int fd = -1;
  termios shell{};  // as we found it
  termios quiet{};  // the same without ECHOCTL
  std::atomic<int> open{0};    // between construction and destruction
  std::atomic<int> active{0};  // our modes are in force
};
EchoState g_echo;

// Whether the terminal is ours to change: in the background we would be
// stopped for touching it, and it belongs to the shell.
bool Foreground() { return tcgetpgrp(g_echo.fd) == getpgrp(); }

// Async-signal-safe, both: see Signals::Hook.
void Leave(void*) {
  if (g_echo.active.exchange(0) != 0 && Foreground()) tcsetattr(g_echo.fd, TCSANOW, &g_echo.shell);
}

void Resume(void*) {
  if (g_echo.open.load() == 0 || !Foreground()) return;
  // The shell may have changed the terminal while we were stopped.
  termios now{};
  if (tcgetattr(g_echo.fd, &now) != 0 || (now.c_lflag & ECHOCTL) == 0) return;
  g_echo.shell = now;
  g_echo.quiet = now;
  g_echo.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  tcsetattr(g_echo.fd, TCSANOW, &g_echo.quiet);
  g_echo.active.store(1);
}

}  // namespace

void PutBackBreakEcho() { Leave(nullptr); }

BreakEchoOff::BreakEchoOff(Signals& signals) : signals_(signals) {
  if (g_echo.open.load() != 0) return;
  // tcgetpgrp answers only for our controlling terminal, the one whose
  // interrupt key sends us SIGINT.
  int fd = -1;
  for (int candidate : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (isatty(candidate) != 0 && tcgetpgrp(candidate) == getpgrp()) {
      fd = candidate;
      break;
    }
  }
  termios shell{};
  if (fd < 0 || tcgetattr(fd, &shell) != 0) return;
  if ((shell.c_lflag & ECHO) == 0 || (shell.c_lflag & ECHOCTL) == 0) return;
  g_echo.fd = fd;
  hook_ = Signals::Hook{Leave, Resume, nullptr};
  signals_.AddHook(hook_);
  hooked_ = true;
  const SignalsHeld held;
  g_echo.shell = shell;
  g_echo.quiet = shell;
  g_echo.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  g_echo.open.store(1);
  if (tcsetattr(fd, TCSANOW, &g_echo.quiet) == 0) g_echo.active.store(1);
}

BreakEchoOff::~BreakEchoOff() {
  if (!hooked_) return;
  {
    const SignalsHeld held;
    g_echo.open.store(0);
    // Only ECHOCTL differs: never a flush, keys typed meanwhile stay for the shell.
    if (g_echo.active.exchange(0) != 0 && Foreground()) tcsetattr(g_echo.fd, TCSANOW, &g_echo.shell);
  }
  signals_.RemoveHook(hook_);
}

}  // namespace vulqa

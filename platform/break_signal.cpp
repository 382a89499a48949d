#include "platform/break_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace vulqa {

namespace {

std::atomic<bool> g_pending{false};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous {};
int g_armed = 0;

void OnInterrupt(int) {
  const int saved = errno;
  // The wake-up byte goes first and the flag after it, so every byte in the
  // pipe is followed by a set flag, and the Take() that sees the flag empties
  // the pipe: no byte can stay behind to wake a wait for nothing.
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  }
  g_pending.store(true);
  errno = saved;
}

}  // namespace

BreakSignal::BreakSignal() {
  if (g_armed++ > 0) return;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns at once
  sigaction(SIGINT, &action, &g_previous);
}

BreakSignal::~BreakSignal() {
  if (--g_armed > 0) return;
  sigaction(SIGINT, &g_previous, nullptr);
  for (int& fd : g_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  g_pending.store(false);
}

bool BreakSignal::Take() {
  if (!g_pending.exchange(false)) return false;
  if (g_pipe[0] >= 0) {
    char drain[64];
    while (read(g_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  return true;
}

int BreakSignal::WakeFd() { return g_pipe[0]; }

}  // namespace vulqa

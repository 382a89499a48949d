#include "hosts/terminal/modes.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace vulqa {

namespace {

// What the restore hooks need, in plain memory: they run inside signal
// handlers, where they may only set the terminal's modes and write bytes.
struct TerminalState {
  int in_fd = -1;
  int out_fd = -1;
  termios shell{};  // the modes found at start: the only ones ever put back
  termios keys{};   // ours, made from them
  std::atomic<int> open{0};     // the host exists: a return from a stop brings our modes back
  std::atomic<int> active{0};   // our modes are in force
  std::atomic<int> picture{0};  // the picture is up: leaving by a signal clears it
};
TerminalState g_terminal;

bool ForegroundNow() {
  const pid_t owner = tcgetpgrp(g_terminal.in_fd);
  return owner < 0 || owner == getpgrp();
}

// Async-signal-safe, both: see Signals::Hook. Leaving puts back the modes
// first, so they are back even when the terminal takes no more bytes.
void LeaveTerminal(void*) {
  if (g_terminal.active.exchange(0) == 0) return;
  if (ForegroundNow()) tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.shell);
  Signals::WriteBounded(g_terminal.out_fd, g_terminal.picture.load() != 0 ? TerminalModes::kLeavePicture
                                                                          : TerminalModes::kLeaveText);
}

// Sent on in the background (bg after Ctrl-Z), the program must not draw
// over the shell's screen or take its keys: the modes are set all the same,
// and the kernel stops it again by SIGTTOU, as it stops any terminal program
// there, until fg lets the call go on. Where SIGTTOU is ignored the kernel
// would let them be set on the shell's terminal instead: there they are
// left for the return that fg brings.
void ResumeTerminal(void*) {
  if (g_terminal.open.load() == 0) return;
  if (!ForegroundNow()) {
    struct sigaction stop {};
    if (sigaction(SIGTTOU, nullptr, &stop) != 0 || stop.sa_handler == SIG_IGN) return;
  }
  if (tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.keys) == 0) g_terminal.active.store(1);
}

const Signals::Hook kTerminalHook{LeaveTerminal, ResumeTerminal, nullptr};

}  // namespace

bool TerminalModes::InUse() { return g_terminal.open.load() != 0; }

termios TerminalModes::KeyModes(const termios& shell, bool controlling) {
  termios modes = shell;
  // Keys one at a time and unseen; the signal keys stay, and a signal key
  // flushes nothing, so no frame is cut off half written.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_lflag |= ISIG | NOFLSH;
  // A terminal that is not our controlling one sends the signals of its keys
  // to no process of ours (to another session's job, or to nobody): there
  // they are keys, and Ctrl-C is the break key as its own byte.
  if (!controlling) modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  // Ctrl-S and Ctrl-Q are keys, not a pause of the output.
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  // Frames go out as they are, without the driver looking at every byte;
  // line breaks are written as carriage return and line feed.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

TerminalModes::TerminalModes(int in_fd, int out_fd, const termios& shell, Signals& signals) : signals_(signals) {
  g_terminal.in_fd = in_fd;
  g_terminal.out_fd = out_fd;
  g_terminal.shell = shell;
  // Only for our controlling terminal does the system tell its foreground job.
  g_terminal.keys = KeyModes(shell, tcgetpgrp(in_fd) >= 0);
  signals_.AddHook(kTerminalHook);
  // Started in the background (`vulqa &`), it stops here by SIGTTOU, as any
  // terminal program does, before it has changed or drawn anything, and
  // goes on at fg: with every signal held below, the kernel would let the
  // modes be set on a terminal that the shell is using.
  tcsetattr(in_fd, TCSANOW, &shell);
  const SignalsHeld held;
  tcsetattr(in_fd, TCSANOW, &g_terminal.keys);
  g_terminal.open.store(1);
  g_terminal.active.store(1);
}

TerminalModes::~TerminalModes() {
  Leave();
  signals_.RemoveHook(kTerminalHook);
}

bool TerminalModes::Foreground() const { return ForegroundNow(); }

bool TerminalModes::SignalKeys() const { return (g_terminal.keys.c_lflag & ISIG) != 0; }

void TerminalModes::PictureUp(bool up) { g_terminal.picture.store(up ? 1 : 0); }

bool TerminalModes::Leave() {
  bool ours = false;
  {
    const SignalsHeld held;
    g_terminal.open.store(0);
    ours = g_terminal.active.exchange(0) != 0;
    if (ours && ForegroundNow()) tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.shell);
  }
  g_terminal.picture.store(0);
  return ours;
}

void TerminalHungUp() { Signals::EndBy(SIGHUP); }

}  // namespace vulqa

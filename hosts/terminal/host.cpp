#include "hosts/terminal/host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "hosts/signals.h"
#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/open.h"
#include "hosts/write_all.h"

namespace vulqa {

namespace {

// At most 30 frames a second.
constexpr Clock::Duration kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
// How long a lone Esc waits for the rest of an escape sequence.
constexpr int kEscapeWaitMs = 50;
// The key test asks the terminal at most this often; the machine tests for a
// key some 8,300 times a second, and a key seen a millisecond later ends the
// cycling a few steps later, which no one can see.
constexpr Clock::Duration kKeyLookInterval = std::chrono::milliseconds(1);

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

constexpr std::string_view kLeaveText = "\x1b[?2026l\x1b[0m\x1b[?25h";
constexpr std::string_view kLeavePicture = "\x1b[?2026l\x1b[0m\x1b[H\x1b[2J\x1b[?25h";

termios KeyModes(const termios& shell) {
  termios modes = shell;
  // Keys one at a time and unseen; the signal keys stay, and a signal key
  // flushes nothing, so no frame is cut off half written.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_lflag |= ISIG | NOFLSH;
  // Ctrl-S and Ctrl-Q are keys, not a pause of the output.
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  // Frames go out as they are, without the driver looking at every byte;
  // line breaks are written as carriage return and line feed.
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// Whether the terminal is ours to change: a program moved to the background
// leaves it to the shell (and would be stopped for touching it). A terminal
// that is not our controlling one counts as ours.
bool Foreground() {
  const pid_t owner = tcgetpgrp(g_terminal.in_fd);
  return owner < 0 || owner == getpgrp();
}

// Async-signal-safe, both: see Signals::Hook. Leaving puts back the modes
// first, so they are back even when the terminal takes no more bytes; the
// bytes that follow hold no line break, so the shell's output processing
// changes none of them.
void LeaveTerminal(void*) {
  if (g_terminal.active.exchange(0) == 0) return;
  if (Foreground()) tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.shell);
  Signals::WriteBounded(g_terminal.out_fd, g_terminal.picture.load() != 0 ? kLeavePicture : kLeaveText);
}

void ResumeTerminal(void*) {
  if (g_terminal.open.load() == 0 || !Foreground()) return;
  tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.keys);
  g_terminal.active.store(1);
}

const Signals::Hook kTerminalHook{LeaveTerminal, ResumeTerminal, nullptr};

// Keeps every signal out while the modes and the flags that say which modes
// are in force change together.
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

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::Open(const HostStart& start, std::string& error) {
  if (start.signals == nullptr) {
    error = "the terminal needs the signals, to give it back on every way out";
    return nullptr;
  }
  if (g_terminal.open.load() != 0) {
    error = "the terminal is in use already";
    return nullptr;
  }
  termios shell{};
  if (tcgetattr(STDIN_FILENO, &shell) != 0) {
    error = std::string("standard input is not a terminal we can use: ") + std::strerror(errno);
    return nullptr;
  }
  auto renderer = std::make_unique<HalfBlockRenderer>(ColoursFromEnvironment(std::getenv("COLORTERM")));
  return std::unique_ptr<TerminalHost>(
      new TerminalHost(STDIN_FILENO, STDOUT_FILENO, shell, std::move(renderer), start, *start.signals));
}

TerminalHost::TerminalHost(int in_fd, int out_fd, const termios& shell, std::unique_ptr<TerminalRenderer> renderer,
                           const HostStart& start, Signals& signals)
    : adapter_(start.adapter),
      clock_(start.clock),
      signals_(signals),
      in_fd_(in_fd),
      out_fd_(out_fd),
      renderer_(std::move(renderer)) {
  g_terminal.in_fd = in_fd;
  g_terminal.out_fd = out_fd;
  g_terminal.shell = shell;
  g_terminal.keys = KeyModes(shell);
  signals_.WatchResize();
  signals_.AddHook(kTerminalHook);
  {
    const SignalsHeld held;
    tcsetattr(in_fd, TCSANOW, &g_terminal.keys);
    g_terminal.open.store(1);
    g_terminal.active.store(1);
  }
  MeasureSize();
}

TerminalHost::~TerminalHost() {
  bool ours = false;
  {
    const SignalsHeld held;
    g_terminal.open.store(0);
    ours = g_terminal.active.exchange(0) != 0;
    // Never a flush: keys typed meanwhile stay for the shell.
    if (ours && Foreground()) tcsetattr(in_fd_, TCSANOW, &g_terminal.shell);
  }
  signals_.RemoveHook(kTerminalHook);
  g_terminal.picture.store(0);
  if (ours) WriteAll(out_fd_, kLeaveText);
}

void TerminalHost::MeasureSize() {
  winsize size{};
  int columns = 80, rows = 24;
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  renderer_->Resize(columns, rows);
}

void TerminalHost::Write(std::string_view bytes) {
  while (!bytes.empty() && !output_broken_) {
    const ssize_t n = write(out_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd out{out_fd_, POLLOUT, 0};
      poll(&out, 1, 100);
      continue;
    }
    if (n <= 0) {
      output_broken_ = true;  // the terminal is gone; the program goes on to its end
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TerminalHost::SignalsWaiting() const {
  return signals_.Pending(Signals::Note::kResize) || signals_.Pending(Signals::Note::kContinued);
}

void TerminalHost::TakeSignals() {
  signals_.Drain();
  if (signals_.Take(Signals::Note::kResize)) {
    MeasureSize();
    redraw_ = true;
  }
  if (signals_.Take(Signals::Note::kContinued)) {
    renderer_->Invalidate();
    redraw_ = true;
  }
}

bool TerminalHost::Changed() const { return redraw_ || changes_.Since(adapter_).Any(); }

void TerminalHost::Draw() {
  if (!picture_ || !Changed()) return;
  redraw_ = false;
  changes_.Drawn(adapter_);
  buffer_.clear();
  renderer_->Frame(adapter_, buffer_);
  if (buffer_.empty()) return;
  Write(buffer_);
  next_frame_ = clock_.Now() + kFrameInterval;
}

void TerminalHost::Refresh() {
  if (clock_.Now() < next_frame_) return;
  if (SignalsWaiting()) TakeSignals();
  Draw();
}

bool TerminalHost::PollKeys(Keyboard& keyboard) {
  if (input_ended_) {
    if (keyboard.Empty()) keyboard.Push(KeyEvent::Break());
    return true;
  }
  if (input_waiting_) return true;
  const Clock::Duration now = clock_.Now();
  if (now < next_key_look_) return false;
  next_key_look_ = now + kKeyLookInterval;
  // Only a look: the bytes stay in the terminal's queue until a key wait reads them.
  pollfd in{in_fd_, POLLIN, 0};
  input_waiting_ = poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return input_waiting_;
}

void TerminalHost::ReadByte(Keyboard& keyboard) {
  // One byte at a time, so that a key wait takes one key and leaves the rest queued.
  char byte = 0;
  const ssize_t n = read(in_fd_, &byte, 1);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) input_ended_ = true;
    return;
  }
  if (n == 0) {
    input_ended_ = true;
    return;
  }
  decoder_.Feed(std::string_view(&byte, 1), events_);
  keyboard.Push(events_);
  events_.clear();
}

void TerminalHost::ReadKeys(Keyboard& keyboard) {
  // What the program drew before it waits shows at once, whatever the frame rate.
  TakeSignals();
  Draw();
  input_waiting_ = false;
  const std::size_t before = keyboard.Size();
  while (keyboard.Size() == before) {
    if (input_ended_) {
      decoder_.Flush(events_);
      keyboard.Push(events_);
      events_.clear();
      keyboard.Push(KeyEvent::Break());  // the terminal is gone: like the end of a pipe, the break key
      return;
    }
    if (signals_.Pending(Signals::Note::kBreak)) return;  // the break key: the machine takes it
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signals_.WakeFd(), POLLIN, 0}};
    const int ready = poll(fds, 2, signals_.Timeout(decoder_.Holding() ? kEscapeWaitMs : -1));
    if (ready < 0 && errno != EINTR) input_ended_ = true;
    if ((fds[1].revents & POLLIN) != 0 || SignalsWaiting()) {
      TakeSignals();
      Draw();
    }
    if (ready < 0) continue;
    if (ready == 0 && decoder_.Holding()) {
      // Nothing followed the Esc: it is a key of its own.
      decoder_.Flush(events_);
      keyboard.Push(events_);
      events_.clear();
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      ReadByte(keyboard);
    } else if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      input_ended_ = true;
    }
  }
}

void TerminalHost::Idle(Clock::Duration until) {
  const Clock::Duration now = clock_.Now();
  if (until <= now) return;
  Clock::Duration wait = until - now;
  if (signals_.WakeFd() < 0) wait = std::min<Clock::Duration>(wait, std::chrono::milliseconds(Signals::kSliceMs));
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                         static_cast<long>(wait.count() % 1'000'000'000)};
  pollfd fds[2] = {{input_ended_ ? -1 : in_fd_, POLLIN, 0}, {signals_.WakeFd(), POLLIN, 0}};
  if (ppoll(fds, 2, &timeout, nullptr) <= 0) return;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) input_waiting_ = true;
  if ((fds[1].revents & POLLIN) != 0) TakeSignals();
}

void TerminalHost::DiscardKeys() {
  tcflush(in_fd_, TCIFLUSH);
  input_waiting_ = false;
  decoder_ = KeyDecoder{};
  events_.clear();
}

void TerminalHost::ConsoleText(std::string_view text) {
  if (picture_) {
    // Drawn over the picture from the adapter's text, at once.
    next_frame_ = Clock::Duration::zero();
    return;
  }
  std::string lines;
  lines.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  Write(lines);
}

void TerminalHost::ModeSet(std::uint8_t mode) {
  TakeSignals();
  if (mode == PictureMode) {
    if (!made_room_) {
      // What the terminal showed moves up into its scrollback rather than
      // being drawn over.
      made_room_ = true;
      std::string room = "\x1b[" + std::to_string(renderer_->Rows()) + ";1H";
      for (int row = 0; row < renderer_->Rows(); ++row) room += "\r\n";
      Write(room);
    }
    picture_ = true;
    g_terminal.picture.store(1);
    renderer_->Invalidate();
    redraw_ = true;
    next_frame_ = Clock::Duration::zero();
    return;
  }
  // Text mode is the terminal itself: cleared, the cursor home and shown.
  picture_ = false;
  g_terminal.picture.store(0);
  Write("\x1b[0m\x1b[H\x1b[2J\x1b[?25h");
}

void TerminalHost::Finish() {
  if (!picture_) return;
  TakeSignals();
  Draw();
  // The picture stays; the shell's prompt comes below the text drawn over it.
  buffer_.clear();
  const TextScreen& text = adapter_.Text();
  renderer_->Park(text.CursorColumn(), text.CursorRow(), buffer_);
  Write(buffer_);
  g_terminal.picture.store(0);
}

bool TerminalHere() { return isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0; }

std::unique_ptr<Host> OpenTerminal(const HostStart& start, std::string& error) {
  if (isatty(STDOUT_FILENO) == 0) {
    error = "VULQA_DISPLAY=terminal needs standard output to be a terminal";
    return nullptr;
  }
  if (isatty(STDIN_FILENO) == 0) {
    error = "VULQA_DISPLAY=terminal needs standard input to be a terminal, for the keys";
    return nullptr;
  }
  return TerminalHost::Open(start, error);
}

}  // namespace vulqa

#include "platform/host_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/break_signal.h"
#include "platform/write_all.h"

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

// What the signal handlers need, in plain memory: they may only write bytes
// and set the terminal's modes.
struct TerminalState {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  int wake[2] = {-1, -1};
  std::atomic<int> active{0};      // our modes are in force
  std::atomic<int> picture{0};     // the picture is up: leaving by a signal clears it
  std::atomic<int> suspended{0};   // stopped by Ctrl-Z: the shell's modes are read again on return
  std::atomic<int> resized{0};
  std::atomic<int> continued{0};
};
TerminalState g_terminal;

constexpr char kLeaveText[] = "\x1b[?2026l\x1b[0m\x1b[?25h";
constexpr char kLeavePicture[] = "\x1b[?2026l\x1b[0m\x1b[H\x1b[2J\x1b[?25h";

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kOtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_previous[NSIG];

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


// Async-signal-safe: the terminal as it was found, the cursor shown. The
// modes come first: a write can block on a stalled terminal, and the modes
// must be back even then. The bytes that follow hold no line break, so the
// shell's output processing changes none of them.
void PutBack(bool clear_picture) {
  tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.saved);
  if (clear_picture) {
    WriteAll(g_terminal.out_fd, std::string_view(kLeavePicture, sizeof kLeavePicture - 1));
  } else {
    WriteAll(g_terminal.out_fd, std::string_view(kLeaveText, sizeof kLeaveText - 1));
  }
}

void Wake() {
  if (g_terminal.wake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_terminal.wake[1], &byte, 1);
  }
}

void OnFatal(int signal_number) {
  if (g_terminal.active.exchange(0) != 0) PutBack(g_terminal.picture.load() != 0);
  // Installed to reset itself: this ends the program the way the signal would have.
  raise(signal_number);
}

void OnSuspend(int) {
  const int saved_errno = errno;
  if (g_terminal.active.load() != 0) {
    PutBack(g_terminal.picture.load() != 0);
    g_terminal.suspended.store(1);
  }
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the stop happens here; SIGCONT resumes us
  sigaction(SIGTSTP, &ours, nullptr);
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  if (g_terminal.active.load() != 0) {
    // Back from our own suspend: the shell may have changed the modes meanwhile,
    // and those are the ones to leave behind.
    if (g_terminal.suspended.exchange(0) != 0) tcgetattr(g_terminal.in_fd, &g_terminal.saved);
    const termios modes = KeyModes(g_terminal.saved);
    tcsetattr(g_terminal.in_fd, TCSANOW, &modes);
    g_terminal.continued.store(1);
    Wake();
  }
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  g_terminal.resized.store(1);
  Wake();
  errno = saved_errno;
}

void InstallHandlers() {
  for (int s : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = OnFatal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(s, &action, &g_previous[s]);
  }
  for (int s : kOtherSignals) {
    struct sigaction action {};
    action.sa_handler = s == SIGTSTP ? OnSuspend : s == SIGCONT ? OnContinue : OnResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(s, &action, &g_previous[s]);
  }
}

void RemoveHandlers() {
  for (int s : kFatalSignals) sigaction(s, &g_previous[s], nullptr);
  for (int s : kOtherSignals) sigaction(s, &g_previous[s], nullptr);
}

void DrainWake() {
  char drain[64];
  while (g_terminal.wake[0] >= 0 && read(g_terminal.wake[0], drain, sizeof drain) > 0) {
  }
}

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::Open(std::string& error) {
  if (g_terminal.active.load() != 0 || g_terminal.in_fd >= 0) {
    error = "the terminal is in use already";
    return nullptr;
  }
  termios shell{};
  if (tcgetattr(STDIN_FILENO, &shell) != 0) {
    error = std::string("standard input is not a terminal we can use: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TerminalHost>(
      new TerminalHost(STDIN_FILENO, STDOUT_FILENO, ColoursFromEnvironment(std::getenv("COLORTERM"))));
}

TerminalHost::TerminalHost(int in_fd, int out_fd, TerminalColours colours)
    : in_fd_(in_fd), out_fd_(out_fd), renderer_(colours) {
  g_terminal.in_fd = in_fd;
  g_terminal.out_fd = out_fd;
  tcgetattr(in_fd, &g_terminal.saved);
  if (pipe2(g_terminal.wake, O_CLOEXEC | O_NONBLOCK) != 0) g_terminal.wake[0] = g_terminal.wake[1] = -1;
  InstallHandlers();
  const termios modes = KeyModes(g_terminal.saved);
  g_terminal.active.store(1);
  tcsetattr(in_fd, TCSANOW, &modes);
  MeasureSize();
}

TerminalHost::~TerminalHost() {
  // Never a flush: keys typed meanwhile stay for the shell.
  if (g_terminal.active.exchange(0) != 0) PutBack(false);
  g_terminal.picture.store(0);
  RemoveHandlers();
  for (int& fd : g_terminal.wake) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  g_terminal.in_fd = g_terminal.out_fd = -1;
}

void TerminalHost::MeasureSize() {
  winsize size{};
  int columns = 80, rows = 24;
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  renderer_.Resize(columns, rows);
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

void TerminalHost::TakeSignals() {
  if (g_terminal.resized.exchange(0) != 0) {
    MeasureSize();
    redraw_ = true;
  }
  if (g_terminal.continued.exchange(0) != 0) {
    renderer_.Invalidate();
    redraw_ = true;
  }
  DrainWake();
}

bool TerminalHost::Changed() const {
  return redraw_ || vga_->DacGeneration() != dac_seen_ || vga_->FrameGeneration() != frame_seen_ ||
         vga_->TextGeneration() != text_seen_;
}

void TerminalHost::Draw() {
  if (!picture_ || !Changed()) return;
  redraw_ = false;
  dac_seen_ = vga_->DacGeneration();
  frame_seen_ = vga_->FrameGeneration();
  text_seen_ = vga_->TextGeneration();
  buffer_.clear();
  renderer_.Frame(*vga_, buffer_);
  if (buffer_.empty()) return;
  Write(buffer_);
  next_frame_ = clock_->Now() + kFrameInterval;
}

void TerminalHost::Refresh() {
  if (vga_ == nullptr || clock_->Now() < next_frame_) return;
  if (g_terminal.resized.load(std::memory_order_relaxed) != 0 ||
      g_terminal.continued.load(std::memory_order_relaxed) != 0) {
    TakeSignals();
  }
  Draw();
}

bool TerminalHost::PollKeys(Keyboard& keyboard) {
  if (input_ended_) {
    if (keyboard.Empty()) keyboard.PushBreak();
    return true;
  }
  if (input_waiting_) return true;
  const Clock::Duration now = clock_->Now();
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
  KeyDecoder::Deliver(events_, keyboard);
  events_.clear();
}

void TerminalHost::ReadKeys(Keyboard& keyboard) {
  // What the program drew before it waits shows at once, whatever the frame rate.
  if (vga_ != nullptr) {
    TakeSignals();
    Draw();
  }
  input_waiting_ = false;
  const std::size_t before = keyboard.Size();
  while (keyboard.Size() == before) {
    if (input_ended_) {
      decoder_.Flush(events_);
      KeyDecoder::Deliver(events_, keyboard);
      events_.clear();
      keyboard.PushBreak();  // the terminal is gone: like the end of a pipe, the break key
      return;
    }
    pollfd fds[3] = {{in_fd_, POLLIN, 0}, {BreakSignal::WakeFd(), POLLIN, 0}, {g_terminal.wake[0], POLLIN, 0}};
    const int ready = poll(fds, 3, decoder_.Holding() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno != EINTR) input_ended_ = true;
      continue;
    }
    if ((fds[1].revents & POLLIN) != 0) return;  // the break key: the machine takes it
    if ((fds[2].revents & POLLIN) != 0) {
      TakeSignals();
      Draw();
    }
    if (ready == 0 && decoder_.Holding()) {
      // Nothing followed the Esc: it is a key of its own.
      decoder_.Flush(events_);
      KeyDecoder::Deliver(events_, keyboard);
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
  const Clock::Duration now = clock_->Now();
  if (until <= now) return;
  const Clock::Duration wait = until - now;
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                         static_cast<long>(wait.count() % 1'000'000'000)};
  pollfd fds[3] = {{input_ended_ ? -1 : in_fd_, POLLIN, 0},
                   {BreakSignal::WakeFd(), POLLIN, 0},
                   {g_terminal.wake[0], POLLIN, 0}};
  if (ppoll(fds, 3, &timeout, nullptr) <= 0) return;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) input_waiting_ = true;
  if ((fds[2].revents & POLLIN) != 0) TakeSignals();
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
      std::string room;
      renderer_.MakeRoom(room);
      Write(room);
    }
    picture_ = true;
    g_terminal.picture.store(1);
    renderer_.Invalidate();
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
  if (vga_ == nullptr || !picture_) return;
  TakeSignals();
  Draw();
  // The picture stays; the shell's prompt comes below the text drawn over it.
  buffer_.clear();
  const TextScreen& text = vga_->Text();
  renderer_.Park(text.CursorColumn(), text.CursorRow(), buffer_);
  Write(buffer_);
  g_terminal.picture.store(0);
}

}  // namespace vulqa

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

namespace vulqa {

namespace {

// At most 30 frames a second, and a frame only when the last one has gone
// out: fewer frames on a slow terminal, never a slower cycling.
constexpr Clock::Duration kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
// A sixel frame is the whole image, and the terminal's work is its parsing:
// xterm spends about 12 ms on each 210 KB frame of a 624 x 468 picture, far
// longer than it takes to read it, so the output queue empties long before
// the frame is drawn. Sixel frames are spaced by their size instead, at most
// this many bytes a second (fewer frames, the colours of each its moment's).
constexpr std::int64_t kSixelBytesPerSecond = 3'000'000;
// What may still wait in the output queue for the last frame to count as gone.
constexpr int kNearlyEmpty = 4096;
// How long the query waits for a terminal that does not answer.
constexpr std::chrono::milliseconds kQueryLimit{200};
// Answers that come this long after the query, without the device
// attributes that end them, are still read (and dropped) before the program
// hands the terminal back; once the device attributes are in, answers that
// straggle behind them are looked for this much longer.
constexpr std::chrono::milliseconds kLateAnswers{1000};
constexpr std::chrono::milliseconds kAfterAttributes{200};
// How long a lone Esc waits for the rest of an escape sequence.
constexpr Clock::Duration kEscapeWait = std::chrono::milliseconds(50);
// A frame held back behind the last one looks again this often.
constexpr Clock::Duration kSendLookInterval = std::chrono::milliseconds(1);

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

// Each begins with a string terminator, in case an image was cut off in the middle.
constexpr std::string_view kLeaveText = "\x1b\\\x1b[?2026l\x1b[0m\x1b[?25h";
constexpr std::string_view kLeavePicture = "\x1b\\\x1b[?2026l\x1b[0m\x1b[H\x1b[2J\x1b[?25h";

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

}  // namespace

Result<std::unique_ptr<TerminalHost>> TerminalHost::Open(const HostStart& start) {
  if (start.signals == nullptr) return Fail("the terminal needs the signals, to give it back on every way out");
  if (g_terminal.open.load() != 0) return Fail("the terminal is in use already");
  termios shell{};
  if (tcgetattr(STDIN_FILENO, &shell) != 0) {
    return Fail(std::string("standard input is not a terminal we can use: ") + std::strerror(errno));
  }
  std::string error;
  const std::optional<TerminalGraphics> graphics =
      GraphicsFromEnvironment([](const char* name) { return std::getenv(name); }, error);
  if (!error.empty()) return Fail(std::move(error));
  return std::unique_ptr<TerminalHost>(new TerminalHost(STDIN_FILENO, STDOUT_FILENO, shell,
                                                        ColoursFromEnvironment(std::getenv("COLORTERM")), graphics,
                                                        start, *start.signals));
}

TerminalHost::TerminalHost(int in_fd, int out_fd, const termios& shell, TerminalColours colours,
                           std::optional<TerminalGraphics> graphics, const HostStart& start, Signals& signals)
    : adapter_(start.adapter),
      clock_(start.clock),
      signals_(signals),
      in_fd_(in_fd),
      out_fd_(out_fd),
      colours_(colours) {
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
  // The terminal is asked only what the environment leaves open: the kinds
  // of image it takes, and its cell size where its size in pixels is unknown.
  winsize size{};
  const bool pixels = ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0;
  if (!graphics.has_value() || (*graphics != TerminalGraphics::kCells && !pixels)) {
    asked_ = true;
    asked_at_ = std::chrono::steady_clock::now();
    AskTerminal(in_fd_, out_fd_, !graphics.has_value(), kQueryLimit, answers_, held_keys_);
    cell_width_ = answers_.CellWidth();
    cell_height_ = answers_.CellHeight();
  }
  graphics_ = graphics.value_or(GraphicsFromAnswers(answers_));
  // The frames' own descriptor is a nicety: without one (no descriptor left
  // while main keeps one for the picture file) everything goes out through
  // standard output.
  if (const char* name = ttyname(out_fd_)) frame_fd_ = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  MeasureSize();
}

TerminalHost::~TerminalHost() {
  // Everything still to go out goes out, however long the terminal takes to
  // read it; the hooks stay registered until the last byte, so that an
  // ending signal (or Ctrl-C) meanwhile still gives the terminal back.
  SendAll();
  ReturnHeldKeys();
  bool ours = false;
  {
    const SignalsHeld held;
    g_terminal.open.store(0);
    ours = g_terminal.active.exchange(0) != 0;
    // Never a flush: keys typed meanwhile stay for the shell.
    if (ours && Foreground()) tcsetattr(in_fd_, TCSANOW, &g_terminal.shell);
  }
  g_terminal.picture.store(0);
  if (ours) Write(kLeaveText);
  signals_.RemoveHook(kTerminalHook);
  if (frame_fd_ >= 0) close(frame_fd_);
}

void TerminalHost::MeasureSize() {
  winsize size{};
  TerminalGeometry geometry;
  if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    geometry.columns = size.ws_col;
    geometry.rows = size.ws_row;
    geometry.cell_width = size.ws_xpixel / size.ws_col;
    geometry.cell_height = size.ws_ypixel / size.ws_row;
  }
  if (!PlausibleCell(geometry.cell_width, geometry.cell_height)) {
    geometry.cell_width = cell_width_;
    geometry.cell_height = cell_height_;
  }
  // An image needs the cell size to be placed; without it, cells.
  const bool known = PlausibleCell(geometry.cell_width, geometry.cell_height);
  const TerminalGraphics graphics = known ? graphics_ : TerminalGraphics::kCells;
  if (!renderer_ || graphics != shown_graphics_) {
    if (renderer_) {
      std::string remove;
      renderer_->Remove(remove);
      Write(remove);
    }
    renderer_ = MakeTerminalPicture(graphics, colours_);
    shown_graphics_ = graphics;
  }
  renderer_->Resize(geometry);
}

void TerminalHost::Write(std::string_view bytes) {
  // After the rest of the last frame, and the same way: all of it, waiting
  // for the terminal as long as it takes.
  SendAll();
  pending_.assign(bytes);
  pending_sent_ = 0;
  SendAll();
}

int TerminalHost::OutputFd() const { return frame_fd_ >= 0 ? frame_fd_ : out_fd_; }

void TerminalHost::WaitForRoom() {
  // A Ctrl-C that came before the terminal stopped taking output is the
  // break key, taken in the program's time; one that comes while it waits
  // here ends it at once, as do the ending signals (the hooks stay armed).
  const unsigned interrupts = signals_.Interrupts();
  signals_.InterruptEnds(true);
  if (signals_.Interrupts() != interrupts) Signals::EndBy(SIGINT);  // it came just now
  pollfd out{OutputFd(), POLLOUT, 0};
  // Every signal cuts the wait short: the resize and the return from a stop
  // are noted for later, the rest end the program from their handlers.
  for (;;) {
    const int ready = poll(&out, 1, -1);
    if (ready > 0 || (ready < 0 && errno != EINTR)) break;  // room, or an error the next write tells
  }
  signals_.InterruptEnds(false);
}

void TerminalHost::OutputFailed(int error) {
  // A terminal hung up refuses its output with EIO: the end, by that hangup.
  if (error == EIO) HungUp();
  output_broken_ = true;  // the program goes on to its end without a screen
}

void TerminalHost::HungUp() {
  // The terminal is gone: no key, and nothing left to show. The program ends
  // as it would by the hangup's signal, the modes put back where they still can be.
  Signals::EndBy(SIGHUP);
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

// The picture keeps the one record of what it drew; the host asks it.
bool TerminalHost::Changed() const { return redraw_ || renderer_->Changed(adapter_); }

void TerminalHost::Draw() {
  if (!picture_ || !Changed()) return;
  // The last frame must have gone out first, also from the output queue
  // where the system can tell its length.
  if (!SendPending()) return;
  int queued = 0;
  if (ioctl(out_fd_, TIOCOUTQ, &queued) == 0 && queued > kNearlyEmpty) return;
  redraw_ = false;
  const Clock::Duration now = clock_.Now();
  pending_.clear();
  pending_sent_ = 0;
  renderer_->Frame(adapter_, pending_);
  if (pending_.empty()) return;
  Clock::Duration interval = kFrameInterval;
  if (shown_graphics_ == TerminalGraphics::kSixel) {
    interval = std::max(interval, Clock::Duration(std::chrono::nanoseconds(
                                      static_cast<std::int64_t>(pending_.size()) * 1'000'000'000 / kSixelBytesPerSecond)));
  }
  // Frames keep their beat from when each began, however long it took to
  // send, but two never come closer than half a beat.
  next_frame_ = std::max(next_frame_ + interval, now + interval / 2);
  SendPending();
}

bool TerminalHost::SendPending() {
  const int fd = OutputFd();
  while (pending_sent_ < pending_.size() && !output_broken_) {
    // Standard output may block (its mode is the shell's, not ours to
    // change): it is written only once it takes something, so that a
    // terminal that takes nothing is waited for in WaitForRoom.
    if (fd == out_fd_) {
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, 0) == 0) return false;
    }
    const ssize_t n = write(fd, pending_.data() + pending_sent_, pending_.size() - pending_sent_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    if (n <= 0) {
      OutputFailed(n < 0 ? errno : 0);
      break;
    }
    pending_sent_ += static_cast<std::size_t>(n);
  }
  pending_.clear();
  pending_sent_ = 0;
  return true;
}

void TerminalHost::SendAll() {
  // A terminal that takes nothing (stopped, or its output paused) is waited
  // for, as any program waits for it, and gets everything once it reads again.
  while (!SendPending()) WaitForRoom();
}

bool TerminalHost::HeldBack() const { return picture_ && Changed() && (!pending_.empty() || clock_.Now() >= next_frame_); }

void TerminalHost::Show() {
  if (!pending_.empty()) {
    // The rest of the last frame first.
    const Clock::Duration now = clock_.Now();
    if (now < next_send_look_) return;
    next_send_look_ = now + kSendLookInterval;
    if (!SendPending()) return;
  }
  if (clock_.Now() < next_frame_) return;
  if (SignalsWaiting()) TakeSignals();
  Draw();
}

Clock::Duration TerminalHost::NextFrame() {
  const Clock::Duration now = clock_.Now();
  if (HeldBack()) return std::max(next_frame_, now + kSendLookInterval);
  return std::max(next_frame_, now);
}

void TerminalHost::LookForKeys(Machine& machine) {
  if (input_ended_) HungUp();  // the terminal is gone: a hangup, not a key
  if (answers_.Holding()) {
    // A sequence cut off: what it held back may be a key.
    answers_.Expire(std::chrono::steady_clock::now(), held_keys_);
  }
  if (!input_waiting_ && held_keys_.empty()) {
    // Only a look: the bytes stay in the terminal's queue until a key wait
    // reads them, unless an answer may be among them.
    pollfd in{in_fd_, POLLIN, 0};
    input_waiting_ = poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HungUp();  // not a key
    if (input_waiting_ && (AnswersMayCome() || answers_.Holding())) {
      TakeInput(256);
      input_waiting_ = !held_keys_.empty() || input_ended_;
    }
  }
  machine.KeysAtSource(input_waiting_ || !held_keys_.empty() || input_ended_);
}

void TerminalHost::TakeKeys(Machine& machine, Clock::Duration /*until*/, bool wanted) {
  if (wanted) {
    ReadKey(machine);
  } else {
    LookForKeys(machine);
  }
}

bool TerminalHost::AnswersMayCome() const {
  if (!asked_) return false;
  if (!answers_.DeviceAttributesSeen()) return true;
  return std::chrono::steady_clock::now() < answers_.DeviceAttributesTime() + kAfterAttributes;
}

void TerminalHost::TakeInput(std::size_t most) {
  char bytes[256];
  const ssize_t n = read(in_fd_, bytes, std::min(most, sizeof bytes));
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) input_ended_ = true;
  if (n <= 0) return;
  answers_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), std::chrono::steady_clock::now(), held_keys_);
}

void TerminalHost::DrainAnswers() {
  // The program may end before the terminal has answered (a missing picture
  // ends it at once); an answer arriving after that would land at the
  // shell's prompt. What comes until the answers are in, or the query is
  // given up on, is read and its keys kept.
  if (!asked_ || !Foreground()) return;
  while (!input_ended_) {
    const auto now = std::chrono::steady_clock::now();
    answers_.Expire(now, held_keys_);
    auto until = answers_.DeviceAttributesSeen() ? answers_.DeviceAttributesTime() + kAfterAttributes
                                                  : asked_at_ + kLateAnswers;
    if (answers_.Holding()) until = std::max(until, answers_.Deadline());
    if (now >= until) return;
    pollfd in{in_fd_, POLLIN, 0};
    const int ready = poll(&in, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if ((in.revents & POLLIN) == 0) return;
    TakeInput(256);
  }
}

void TerminalHost::ReturnHeldKeys() {
  // Keys read with the answers and not taken by the program go back into the
  // terminal's queue for whatever reads it next, as typed; an answer cut off
  // is never among them.
  DrainAnswers();
  answers_.Flush(held_keys_);
  for (char c : held_keys_) ioctl(in_fd_, TIOCSTI, &c);
  held_keys_.clear();
}

bool TerminalHost::ReadByte() {
  if (held_keys_.empty() && answers_.Holding()) answers_.Expire(std::chrono::steady_clock::now(), held_keys_);
  if (held_keys_.empty()) {
    pollfd in{in_fd_, POLLIN, 0};
    if (poll(&in, 1, 0) <= 0) return false;
    if ((in.revents & POLLIN) == 0) {
      if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) input_ended_ = true;
      return false;
    }
    // One byte at a time where no answer is expected, so that a key wait
    // takes one key and leaves the rest queued; answers are taken out here
    // too, whenever they come.
    TakeInput(AnswersMayCome() ? 256 : 1);
    if (held_keys_.empty()) return !input_ended_;
  }
  const bool was_holding = decoder_.Holding();
  decoder_.Feed(std::string_view(held_keys_.data(), 1), events_);
  held_keys_.erase(0, 1);
  if (decoder_.Holding() && !was_holding) holding_since_ = clock_.Now();
  return true;
}

void TerminalHost::PressDecoded(Machine& machine) {
  for (const KeyEvent& event : events_) machine.Press(event);
  events_.clear();
}

void TerminalHost::ReadKey(Machine& machine) {
  input_waiting_ = false;
  machine.KeysAtSource(false);
  while (events_.empty()) {
    if (input_ended_) HungUp();  // the terminal is gone: a hangup, not a key
    if (!ReadByte()) {
      // Nothing followed the Esc in time: it is a key of its own.
      if (decoder_.Holding() && clock_.Now() - holding_since_ >= kEscapeWait) decoder_.Flush(events_);
      break;
    }
  }
  PressDecoded(machine);
}

void TerminalHost::Wait(Clock::Duration until) {
  Clock::Duration now = clock_.Now();
  // A frame held back goes out while the still picture waits too; a held-back Esc becomes a key.
  if (HeldBack()) until = std::min(until, std::max(next_frame_, now + kSendLookInterval));
  if (decoder_.Holding()) until = std::min(until, holding_since_ + kEscapeWait);
  if (answers_.Holding()) {
    // A cut-off answer is given up at its deadline (the steady clock is the wall clock's).
    const auto left = answers_.Deadline() - std::chrono::steady_clock::now();
    until = std::min(until, now + std::max<Clock::Duration>(Clock::Duration::zero(), left));
  }
  if (input_waiting_ || !held_keys_.empty() || input_ended_) return;
  if (until <= now) return;
  const timespec* timeout = nullptr;
  timespec limit{};
  if (until != kNoDeadline || signals_.WakeFd() < 0) {
    Clock::Duration wait = until == kNoDeadline ? std::chrono::milliseconds(Signals::kSliceMs) : until - now;
    if (signals_.WakeFd() < 0) wait = std::min<Clock::Duration>(wait, std::chrono::milliseconds(Signals::kSliceMs));
    limit = {static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
    timeout = &limit;
  }
  pollfd fds[3] = {{in_fd_, POLLIN, 0},
                   {signals_.WakeFd(), POLLIN, 0},
                   {pending_.empty() ? -1 : OutputFd(), POLLOUT, 0}};
  const int ready = ppoll(fds, 3, timeout, nullptr);
  if (ready < 0 && errno != EINTR) input_ended_ = true;
  if (ready <= 0) return;
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) HungUp();  // not a key
  if ((fds[0].revents & POLLIN) != 0) input_waiting_ = true;
  if ((fds[1].revents & POLLIN) != 0 || SignalsWaiting()) TakeSignals();
  if ((fds[2].revents & POLLOUT) != 0 && SendPending() && clock_.Now() >= next_frame_) Draw();
}

void TerminalHost::DiscardKeys() {
  tcflush(in_fd_, TCIFLUSH);
  answers_.Flush(held_keys_);
  held_keys_.clear();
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
      renderer_->MakeRoom(room);
      Write(room);
    }
    picture_ = true;
    g_terminal.picture.store(1);
    renderer_->Invalidate();
    redraw_ = true;
    next_frame_ = Clock::Duration::zero();
    return;
  }
  // Text mode is the terminal itself: the image gone, cleared, the cursor home and shown.
  picture_ = false;
  g_terminal.picture.store(0);
  buffer_.clear();
  renderer_->Remove(buffer_);
  Write(buffer_ + "\x1b[0m\x1b[H\x1b[2J\x1b[?25h");
}

void TerminalHost::Finish() {
  if (!picture_) return;
  TakeSignals();
  SendAll();
  Draw();
  // The text drawn over the picture stays (over the cells, or alone where
  // the picture was an image); the shell's prompt comes below it.
  buffer_.clear();
  const TextScreen& text = adapter_.Text();
  renderer_->Park(adapter_, text.CursorColumn(), text.CursorRow(), buffer_);
  Write(buffer_);
  g_terminal.picture.store(0);
}

bool TerminalHere() { return isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0; }

HostOpened OpenTerminal(const HostStart& start) {
  if (isatty(STDOUT_FILENO) == 0) return Fail("VULQA_DISPLAY=terminal needs standard output to be a terminal");
  if (isatty(STDIN_FILENO) == 0) return Fail("VULQA_DISPLAY=terminal needs standard input to be a terminal, for the keys");
  return TerminalHost::Open(start);
}

}  // namespace vulqa

#include "hosts/terminal/host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "hosts/signals.h"
#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/open.h"
#include "hosts/terminal/sequences.h"

namespace vulqa {

namespace {

const char* Variable(const char* name) { return std::getenv(name); }

}  // namespace

Result<std::unique_ptr<TerminalHost>> TerminalHost::Open(const HostStart& start) {
  if (start.signals == nullptr) return Fail("the terminal needs the signals, to give it back on every way out");
  if (TerminalModes::InUse()) return Fail("the terminal is in use already");
  termios shell{};
  if (tcgetattr(STDIN_FILENO, &shell) != 0) {
    return Fail(std::string("standard input is not a terminal we can use: ") + std::strerror(errno));
  }
  GraphicsFacts facts;
  facts.environment = Variable;
  winsize size{};
  facts.size_in_pixels = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_xpixel > 0 && size.ws_ypixel > 0;
  Result<GraphicsChoice> choice = ChooseGraphics(facts);
  if (!choice) return Fail(choice.Error());
  return std::unique_ptr<TerminalHost>(new TerminalHost(STDIN_FILENO, STDOUT_FILENO, shell,
                                                        ColoursFromEnvironment(std::getenv("COLORTERM")), facts,
                                                        *choice, start, *start.signals));
}

TerminalHost::TerminalHost(int in_fd, int out_fd, const termios& shell, TerminalColours colours, GraphicsFacts facts,
                           const GraphicsChoice& choice, const HostStart& start, Signals& signals)
    : adapter_(start.adapter),
      clock_(start.clock),
      signals_(signals),
      out_fd_(out_fd),
      colours_(colours),
      modes_(in_fd, out_fd, shell, signals),
      input_(in_fd, start.clock),
      sender_(out_fd, signals, start.clock),
      facts_(std::move(facts)) {
  signals_.WatchResize();
  if (!modes_.SignalKeys()) input_.BreakKeyIsAByte();
  // The terminal is asked only what the environment leaves open: the kinds
  // of image it takes, and its cell size where its size in pixels is unknown.
  if (choice.ask) {
    input_.Ask(out_fd_, choice.questions);
    answered_ = input_.Answers();
    facts_.answers = &answered_;
  }
  MeasureSize();
}

TerminalHost::~TerminalHost() {
  // Everything still to go out goes out, however long the terminal takes to
  // read it; the hooks stay registered until the last byte, so that an
  // ending signal (or Ctrl-C) meanwhile still gives the terminal back.
  sender_.SendAll();
  input_.ReturnHeldKeys(modes_.Foreground());
  if (modes_.Leave()) sender_.Write(TerminalModes::kLeaveText);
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
    geometry.cell_width = answered_.CellWidth();
    geometry.cell_height = answered_.CellHeight();
  }
  facts_.geometry = geometry;
  // The setting was checked as the host opened, so the choice stands.
  const TerminalProtocol* gets = ChooseGraphics(facts_)->gets;
  if (!renderer_ || gets != shown_) {
    if (renderer_) {
      std::string remove;
      renderer_->Remove(remove);
      sender_.Write(remove);
    }
    renderer_ = gets->make(colours_);
    shown_ = gets;
  }
  renderer_->Resize(geometry);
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
    // A resize while stopped went to the shell in the foreground, not to
    // us: the size is measured again before the picture is drawn anew.
    MeasureSize();
    renderer_->Invalidate();
    redraw_ = true;
  }
}

// The picture keeps the one record of what it drew; the host asks it.
bool TerminalHost::Changed() const { return redraw_ || renderer_->Changed(adapter_); }

void TerminalHost::Draw() {
  if (!picture_ || !Changed()) return;
  if (!sender_.ReadyForFrame()) return;
  redraw_ = false;
  const Clock::Duration now = clock_.Now();
  renderer_->Frame(adapter_, sender_.NewFrame());
  // The picture knows how long the terminal needs for what it sent.
  sender_.SendFrame(now, renderer_->LastFrameNeeds());
}

bool TerminalHost::HeldBack() const { return picture_ && Changed() && sender_.Behind(); }

void TerminalHost::Show() {
  if (!sender_.FrameDue()) return;
  if (SignalsWaiting()) TakeSignals();
  Draw();
}

Clock::Duration TerminalHost::NextFrame() { return sender_.NextLook(HeldBack()); }

void TerminalHost::TakeKeys(Machine& machine, Clock::Duration /*until*/, bool wanted) {
  if (wanted) {
    input_.ReadKey(machine);
  } else {
    input_.LookForKeys(machine);
  }
}

void TerminalHost::Wait(Clock::Duration until) {
  Clock::Duration now = clock_.Now();
  // A frame held back goes out while the still picture waits too; a held-back Esc becomes a key.
  if (HeldBack()) until = std::min(until, sender_.NextLook(true));
  until = input_.LookAgainBy(now, until);
  if (input_.Ready()) return;
  if (until <= now) return;
  const timespec* timeout = nullptr;
  timespec limit{};
  if (until != kNoDeadline || signals_.WakeFd() < 0) {
    Clock::Duration wait = until == kNoDeadline ? std::chrono::milliseconds(Signals::kSliceMs) : until - now;
    if (signals_.WakeFd() < 0) wait = std::min<Clock::Duration>(wait, std::chrono::milliseconds(Signals::kSliceMs));
    limit = {static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
    timeout = &limit;
  }
  pollfd fds[3] = {{input_.Fd(), POLLIN, 0}, {signals_.WakeFd(), POLLIN, 0}, {sender_.WaitFd(), POLLOUT, 0}};
  const int ready = ppoll(fds, 3, timeout, nullptr);
  if (ready < 0 && errno != EINTR) input_.Ended();
  if (ready <= 0) return;
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) TerminalHungUp();  // not a key
  if ((fds[0].revents & POLLIN) != 0) input_.Arrived();
  if ((fds[1].revents & POLLIN) != 0 || SignalsWaiting()) TakeSignals();
  if ((fds[2].revents & POLLOUT) != 0 && sender_.SentAndDue()) Draw();
}

void TerminalHost::DiscardKeys() { input_.Discard(); }

void TerminalHost::ConsoleText(std::string_view text) {
  if (picture_) {
    // Drawn over the picture from the adapter's text, at once.
    sender_.DueNow();
    return;
  }
  std::string lines;
  lines.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  sender_.Write(lines);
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
      sender_.Write(room);
    }
    picture_ = true;
    modes_.PictureUp(true);
    renderer_->Invalidate();
    redraw_ = true;
    sender_.DueNow();
    return;
  }
  // Text mode is the terminal itself: the image gone, cleared, the cursor home and shown.
  picture_ = false;
  modes_.PictureUp(false);
  buffer_.clear();
  renderer_->Remove(buffer_);
  sender_.Write(buffer_ + "\x1b[0m" + std::string(kEraseScreen) + "\x1b[?25h");
}

void TerminalHost::Finish() {
  if (!picture_) return;
  TakeSignals();
  sender_.SendAll();
  Draw();
  // The text drawn over the picture stays (over the cells, or alone where
  // the picture was an image); the shell's prompt comes below it.
  buffer_.clear();
  const TextScreen& text = adapter_.Text();
  renderer_->Park(adapter_, text.CursorColumn(), text.CursorRow(), buffer_);
  sender_.Write(buffer_);
  modes_.PictureUp(false);
}

bool TerminalHere() { return isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0; }

Result<void> TerminalSettings() {
  GraphicsFacts facts;
  facts.environment = Variable;
  Result<GraphicsChoice> choice = ChooseGraphics(facts);
  if (!choice) return Fail(choice.Error());
  return {};
}

HostOpened OpenTerminal(const HostStart& start) {
  if (isatty(STDOUT_FILENO) == 0) return Fail("VULQA_DISPLAY=terminal needs standard output to be a terminal");
  if (isatty(STDIN_FILENO) == 0) return Fail("VULQA_DISPLAY=terminal needs standard input to be a terminal, for the keys");
  return TerminalHost::Open(start);
}

}  // namespace vulqa

#include "hosts/terminal/frame_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "hosts/terminal/modes.h"

namespace vulqa {

FrameSender::FrameSender(int out_fd, Signals& signals, Clock& clock)
    : out_fd_(out_fd), signals_(signals), clock_(clock) {
  // The frames' own descriptor is a nicety: without one (no descriptor left
  // while main keeps one for the picture file) everything goes out through
  // standard output.
  if (const char* name = ttyname(out_fd_)) frame_fd_ = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

FrameSender::~FrameSender() {
  // Everything went out through SendAll before the host let go of us, so
  // the close has no data of ours left to lose.
  if (frame_fd_ >= 0) close(frame_fd_);
}

void FrameSender::Write(std::string_view bytes) {
  SendAll();
  pending_.assign(bytes);
  pending_sent_ = 0;
  SendAll();
}

void FrameSender::WaitForRoom() {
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

void FrameSender::OutputFailed(int error) {
  // A terminal hung up refuses its output with EIO: the end, by that hangup.
  if (error == EIO) TerminalHungUp();
  // Any other refusal is for good (nothing we send can mend it), and it is
  // safe to give up the screen there: the keys still come through standard
  // input, so the program still ends by them, and the modes put the
  // terminal back on the way out as ever.
  output_broken_ = true;
}

bool FrameSender::SendPending() {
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

void FrameSender::SendAll() {
  // A terminal that takes nothing (stopped, or its output paused) is waited
  // for, as any program waits for it, and gets everything once it reads again.
  while (!SendPending()) WaitForRoom();
}

bool FrameSender::ReadyForFrame() {
  if (!SendPending()) return false;
  int queued = 0;
  return !(ioctl(out_fd_, TIOCOUTQ, &queued) == 0 && queued > kNearlyEmpty);
}

std::string& FrameSender::NewFrame() {
  pending_.clear();
  pending_sent_ = 0;
  return pending_;
}

void FrameSender::SendFrame(Clock::Duration made_at, Clock::Duration needs) {
  if (pending_.empty()) return;
  const Clock::Duration interval = std::max(kFrameInterval, needs);
  next_frame_ = std::max(next_frame_ + interval, made_at + interval / 2);
  SendPending();
}

bool FrameSender::FrameDue() {
  if (!pending_.empty()) {
    const Clock::Duration now = clock_.Now();
    if (now < next_send_look_) return false;
    next_send_look_ = now + kSendLookInterval;
    if (!SendPending()) return false;
  }
  return clock_.Now() >= next_frame_;
}

Clock::Duration FrameSender::NextLook(bool held) const {
  const Clock::Duration now = clock_.Now();
  if (held) return std::max(next_frame_, now + kSendLookInterval);
  return std::max(next_frame_, now);
}

int FrameSender::WaitFd() const { return pending_.empty() ? -1 : OutputFd(); }

bool FrameSender::SentAndDue() { return SendPending() && clock_.Now() >= next_frame_; }

}  // namespace vulqa

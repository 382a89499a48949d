// What the terminal host writes, and when: frames go out through a
// descriptor of our own that never blocks, so that a key is never kept
// waiting behind image data the terminal has not read. A frame is made only
// once the last one has gone out (also from the output queue, where the
// system can tell its length), at most 30 a second, and no sooner than the
// picture says the terminal needs for the last one. Everything else (text,
// the modes' bytes) goes out after the rest of the last frame, waiting for
// the terminal as long as it takes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "hosts/clock.h"
#include "hosts/signals.h"

namespace vulqa {

class FrameSender {
 public:
  // At most 30 frames a second: fewer on a slow terminal, never a slower cycling.
  static constexpr Clock::Duration kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
  // What may still wait in the output queue for the last frame to count as gone.
  static constexpr int kNearlyEmpty = 4096;
  // A frame held back behind the last one looks again this often.
  static constexpr Clock::Duration kSendLookInterval = std::chrono::milliseconds(1);

  // Writes to the terminal on `out_fd`, through a descriptor of its own
  // where one can be opened (without one, as when no descriptor is left,
  // everything goes out through `out_fd`). A wait for the terminal is cut
  // short by `signals`; frames are paced on `clock`.
  FrameSender(int out_fd, Signals& signals, Clock& clock);
  ~FrameSender();
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  // Writes `bytes` after the rest of the last frame, all of it, waiting for
  // the terminal as long as it takes.
  void Write(std::string_view bytes);
  // Sends all that is pending, waiting as long as it takes.
  void SendAll();

  // The last frame has gone out, also from the output queue: a new one may
  // be made into NewFrame().
  bool ReadyForFrame();
  // The frame to fill, empty.
  std::string& NewFrame();
  // Sends the frame made at `made_at` (if anything is in it), and paces the
  // next: a beat from when this one began, however long it took to send,
  // or `needs` where the terminal needs longer, but never closer than half
  // of that.
  void SendFrame(Clock::Duration made_at, Clock::Duration needs);

  // Show(): the rest of the last frame first, looked at every
  // kSendLookInterval; true when it is out and the next frame is due.
  bool FrameDue();
  // The next frame is due at once.
  void DueNow() { next_frame_ = Clock::Duration::zero(); }
  // A frame is due, or waits behind the last one.
  bool Behind() const { return !pending_.empty() || clock_.Now() >= next_frame_; }
  // When to look again: the next frame's time, or for a frame held back
  // (`held`) no sooner than kSendLookInterval from now.
  Clock::Duration NextLook(bool held) const;
  // A wait for the terminal to take more of the last frame: its descriptor
  // (-1 when nothing waits); then, once it takes more, SentAndDue().
  int WaitFd() const;
  // The rest of the last frame went out, and the next frame is due.
  bool SentAndDue();

 private:
  bool SendPending();
  // Sleeps until the terminal takes more output.
  void WaitForRoom();
  int OutputFd() const { return frame_fd_ >= 0 ? frame_fd_ : out_fd_; }
  // A write failed with `error`.
  void OutputFailed(int error);

  int out_fd_;
  int frame_fd_ = -1;
  Signals& signals_;
  Clock& clock_;
  std::string pending_;        // what of the last frame has not gone out yet
  std::size_t pending_sent_ = 0;
  bool output_broken_ = false;
  Clock::Duration next_frame_{};
  Clock::Duration next_send_look_{};
};

}  // namespace vulqa

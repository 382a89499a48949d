#include "hosts/headless/host.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "hosts/headless/open.h"
#include "hosts/write_all.h"

namespace vulqa {

namespace {

// How long a lone Esc (or a cut-off sequence) waits for the rest of its bytes.
constexpr int kEscapeWaitMs = 50;

}  // namespace

HeadlessHost::HeadlessHost(int input_fd, const HostStart& start)
    : adapter_(start.adapter), clock_(start.clock), signals_(start.signals), input_fd_(input_fd) {}

HeadlessHost::HeadlessHost(std::vector<Keystrokes> script, const HostStart& start)
    : adapter_(start.adapter), clock_(start.clock), signals_(start.signals), script_(std::move(script)) {}

void HeadlessHost::Refresh() {
  if (frames_) frames_(adapter_, clock_.Now());
}

void HeadlessHost::ConsoleText(std::string_view text) {
  if (console_) {
    console_(text);
  } else {
    WriteAll(STDOUT_FILENO, text);
  }
}

void HeadlessHost::Decoded(Keyboard& keyboard) {
  keyboard.Push(events_);
  events_.clear();
}

void HeadlessHost::EndOfInput(Keyboard& keyboard) {
  decoder_.Flush(events_);
  Decoded(keyboard);
  ended_ = true;
  keyboard.Push(KeyEvent::Break());
}

void HeadlessHost::ReadStream(Keyboard& keyboard, int timeout_ms) {
  pollfd fds[2] = {{input_fd_, POLLIN, 0}, {signals_ != nullptr ? signals_->WakeFd() : -1, POLLIN, 0}};
  const int ready = poll(fds, 2, signals_ != nullptr ? signals_->Timeout(timeout_ms) : timeout_ms);
  if (ready < 0) return;
  if ((fds[1].revents & POLLIN) != 0) {
    // A signal: the caller looks at the break key's note.
    signals_->Drain();
    return;
  }
  if (ready == 0) {
    // Nothing more came: a held-back Esc is an Esc.
    if (decoder_.Holding() && clock_.Now() - holding_since_ >= std::chrono::milliseconds(kEscapeWaitMs)) {
      decoder_.Flush(events_);
      Decoded(keyboard);
    }
    return;
  }
  char bytes[4096];
  const ssize_t n = read(input_fd_, bytes, sizeof bytes);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) EndOfInput(keyboard);
    return;
  }
  if (n == 0) {
    EndOfInput(keyboard);
    return;
  }
  const bool was_holding = decoder_.Holding();
  decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), events_);
  if (decoder_.Holding() && !was_holding) holding_since_ = clock_.Now();
  Decoded(keyboard);
}

bool HeadlessHost::PollKeys(Keyboard& keyboard) {
  if (Scripted()) {
    const Clock::Duration now = clock_.Now();
    while (next_ < script_.size() && script_[next_].at <= now) {
      decoder_.Feed(script_[next_++].bytes, events_);
      decoder_.Flush(events_);
      Decoded(keyboard);
    }
    if (next_ == script_.size() && !ended_ && keyboard.Empty()) EndOfInput(keyboard);
  } else if (!ended_) {
    ReadStream(keyboard, 0);
  } else if (keyboard.Empty()) {
    keyboard.Push(KeyEvent::Break());
  }
  return !keyboard.Empty();
}

void HeadlessHost::ReadKeys(Keyboard& keyboard) {
  if (Scripted()) {
    if (next_ < script_.size()) {
      clock_.AdvanceTo(script_[next_].at);
      PollKeys(keyboard);
    } else {
      keyboard.Push(KeyEvent::Break());  // the input has ended: every further read is the break key
    }
    return;
  }
  const std::size_t before = keyboard.Size();
  while (keyboard.Size() == before) {
    if (ended_) {
      keyboard.Push(KeyEvent::Break());
      return;
    }
    if (BreakNoted()) return;  // the machine takes it
    ReadStream(keyboard, decoder_.Holding() ? kEscapeWaitMs : -1);
  }
}

void HeadlessHost::Idle(Clock::Duration until) {
  if (Scripted()) {
    clock_.AdvanceTo(until);
    return;
  }
  const Clock::Duration now = clock_.Now();
  if (until <= now) return;
  const int wake = signals_ != nullptr ? signals_->WakeFd() : -1;
  pollfd fds[2] = {{ended_ ? -1 : input_fd_, POLLIN, 0}, {wake, POLLIN, 0}};
  Clock::Duration wait = until - now;
  if (signals_ != nullptr && wake < 0) {
    wait = std::min<Clock::Duration>(wait, std::chrono::milliseconds(Signals::kSliceMs));
  }
  const timespec timeout{static_cast<time_t>(wait.count() / 1'000'000'000),
                         static_cast<long>(wait.count() % 1'000'000'000)};
  if (ppoll(fds, 2, &timeout, nullptr) > 0 && (fds[1].revents & POLLIN) != 0) signals_->Drain();
}

void HeadlessHost::DiscardKeys() {
  decoder_ = KeyDecoder{};
  events_.clear();
  if (Scripted()) {
    const Clock::Duration now = clock_.Now();
    while (next_ < script_.size() && script_[next_].at <= now) ++next_;
    return;
  }
  // Drop what the stream holds now, without waiting for more.
  pollfd fd{input_fd_, POLLIN, 0};
  char bytes[4096];
  while (!ended_ && poll(&fd, 1, 0) > 0 && read(input_fd_, bytes, sizeof bytes) > 0) {
  }
}

bool KeysFromAStream() {
  struct stat info {};
  return fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode));
}

std::unique_ptr<Host> OpenHeadless(const HostStart& start, HostRequest /*request*/, std::string& /*error*/) {
  return std::make_unique<HeadlessHost>(STDIN_FILENO, start);
}

}  // namespace vulqa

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
constexpr Clock::Duration kEscapeWait = std::chrono::milliseconds(50);

}  // namespace

HeadlessHost::HeadlessHost(int input_fd, const HostStart& start)
    : adapter_(start.adapter), clock_(start.clock), signals_(start.signals), input_fd_(input_fd) {}

HeadlessHost::HeadlessHost(std::vector<Keystrokes> script, const HostStart& start)
    : adapter_(start.adapter), clock_(start.clock), signals_(start.signals), script_(std::move(script)) {}

void HeadlessHost::Show() {
  if (frames_) frames_(adapter_);
}

void HeadlessHost::ConsoleText(std::string_view text) {
  if (console_) {
    console_(text);
  } else {
    WriteConsoleText(text);
  }
}

Clock::Duration HeadlessHost::NextFrame() {
  if (!Scripted()) return clock_.Now() + kStreamInterval;
  // A script's keys come at their times: without frames to take, the clock
  // goes from one to the next.
  return frames_ ? clock_.Now() + Machine::kKeyTestInterval : kNoDeadline;
}

void HeadlessHost::EndOfInput() {
  decoder_.Flush(events_);
  ended_ = true;
}

void HeadlessHost::ReadStream() {
  if (ended_) return;
  pollfd fd{input_fd_, POLLIN, 0};
  if (poll(&fd, 1, 0) <= 0) {
    // Nothing more came: a held-back Esc is an Esc.
    if (decoder_.Holding() && clock_.Now() - holding_since_ >= kEscapeWait) decoder_.Flush(events_);
    return;
  }
  char bytes[4096];
  const ssize_t n = read(input_fd_, bytes, sizeof bytes);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) EndOfInput();
    return;
  }
  if (n == 0) {
    EndOfInput();
    return;
  }
  const bool was_holding = decoder_.Holding();
  decoder_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), events_);
  if (decoder_.Holding() && !was_holding) holding_since_ = clock_.Now();
}

void HeadlessHost::Decoded(Machine& machine) {
  for (const KeyEvent& event : events_) machine.Press(event);
  events_.clear();
}

void HeadlessHost::TakeKeys(Machine& machine, Clock::Duration until, bool wanted) {
  if (Scripted()) {
    while (next_ < script_.size() && script_[next_].at <= until) {
      decoder_.Feed(script_[next_++].bytes, events_);
      decoder_.Flush(events_);
    }
    if (next_ == script_.size()) ended_ = true;
  } else {
    ReadStream();
  }
  Decoded(machine);
  // The end of the input is the break key, as at the end of a pipe: once
  // when nothing is left to read, and again at every further key wait.
  if (ended_ && (!end_given_ || wanted) && !machine.KeyWaitingNow()) {
    end_given_ = true;
    machine.Press(KeyEvent::Break());
  }
}

void HeadlessHost::Wait(Clock::Duration until) {
  if (Scripted()) {
    if (next_ < script_.size()) until = std::min(until, script_[next_].at);
    if (until != kNoDeadline) clock_.AdvanceTo(until);
    return;
  }
  if (ended_) {
    // Nothing can come any more but signals; the break key of the end is given at once.
    if (until == kNoDeadline) return;
  }
  Clock::Duration now = clock_.Now();
  if (decoder_.Holding()) until = std::min(until, holding_since_ + kEscapeWait);
  if (until <= now) return;
  const int wake = signals_ != nullptr ? signals_->WakeFd() : -1;
  pollfd fds[2] = {{ended_ ? -1 : input_fd_, POLLIN, 0}, {wake, POLLIN, 0}};
  const timespec* timeout = nullptr;
  timespec limit{};
  if (until != kNoDeadline || (signals_ != nullptr && wake < 0)) {
    Clock::Duration wait = until == kNoDeadline ? std::chrono::milliseconds(Signals::kSliceMs) : until - now;
    if (signals_ != nullptr && wake < 0) {
      wait = std::min<Clock::Duration>(wait, std::chrono::milliseconds(Signals::kSliceMs));
    }
    limit = {static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
    timeout = &limit;
  }
  if (ppoll(fds, 2, timeout, nullptr) > 0 && (fds[1].revents & POLLIN) != 0) signals_->Drain();
}

void HeadlessHost::DiscardKeys() {
  decoder_ = KeyDecoder{};
  events_.clear();
  if (Scripted()) return;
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

HostOpened OpenHeadless(const HostStart& start) {
  return std::make_unique<HeadlessHost>(STDIN_FILENO, start);
}

}  // namespace vulqa

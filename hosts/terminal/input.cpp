#include "hosts/terminal/input.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hosts/terminal/modes.h"

namespace vulqa {

void TerminalInput::Ask(int out_fd, std::string_view questions) {
  asked_ = true;
  asked_at_ = std::chrono::steady_clock::now();
  AskTerminal(in_fd_, out_fd, questions, kQueryLimit, answers_, held_keys_);
}

void TerminalInput::LookForKeys(Machine& machine) {
  if (input_ended_) TerminalHungUp();  // the terminal is gone: a hangup, not a key
  if (answers_.Holding()) {
    // A sequence cut off: what it held back may be a key.
    answers_.Expire(std::chrono::steady_clock::now(), held_keys_);
  }
  if (!input_waiting_ && held_keys_.empty()) {
    // Only a look: the bytes stay in the terminal's queue until a key wait
    // reads them, unless an answer may be among them.
    pollfd in{in_fd_, POLLIN, 0};
    input_waiting_ = poll(&in, 1, 0) > 0 && (in.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if ((in.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) TerminalHungUp();  // not a key
    if (input_waiting_ && (AnswersMayCome() || answers_.Holding())) {
      TakeInput(256);
      input_waiting_ = !held_keys_.empty() || input_ended_;
    }
  }
  if (break_as_byte_) {
    pollfd in{in_fd_, POLLIN, 0};
    if (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0) TakeInput(256);
    if (held_keys_.find('\x03') != std::string::npos) {
      std::erase(held_keys_, '\x03');
      machine.Press(KeyEvent::Break());
    }
    input_waiting_ = !held_keys_.empty() || input_ended_;
  }
  machine.KeysAtSource(input_waiting_ || !held_keys_.empty() || input_ended_);
}

bool TerminalInput::AnswersMayCome() const {
  if (!asked_) return false;
  if (!answers_.DeviceAttributesSeen()) return true;
  return std::chrono::steady_clock::now() < answers_.DeviceAttributesTime() + kAfterAttributes;
}

void TerminalInput::TakeInput(std::size_t most) {
  char bytes[256];
  const ssize_t n = read(in_fd_, bytes, std::min(most, sizeof bytes));
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) input_ended_ = true;
  if (n <= 0) return;
  answers_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), std::chrono::steady_clock::now(), held_keys_);
}

void TerminalInput::DrainAnswers() {
  // The program may end before the terminal has answered (a missing picture
  // ends it at once); an answer arriving after that would land at the
  // shell's prompt. What comes until the answers are in, or the query is
  // given up on, is read and its keys kept.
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

void TerminalInput::ReturnHeldKeys(bool foreground) {
  // As typed; an answer cut off is never among them.
  if (asked_ && foreground) DrainAnswers();
  answers_.Flush(held_keys_);
  for (char c : held_keys_) ioctl(in_fd_, TIOCSTI, &c);
  held_keys_.clear();
}

bool TerminalInput::ReadByte() {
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

void TerminalInput::ReadKey(Machine& machine) {
  input_waiting_ = false;
  machine.KeysAtSource(false);
  while (events_.empty()) {
    if (input_ended_) TerminalHungUp();  // the terminal is gone: a hangup, not a key
    if (!ReadByte()) {
      // Nothing followed the Esc in time: it is a key of its own.
      if (decoder_.Holding() && clock_.Now() - holding_since_ >= kEscapeWait) decoder_.Flush(events_);
      break;
    }
  }
  for (const KeyEvent& event : events_) machine.Press(event);
  events_.clear();
}

Clock::Duration TerminalInput::LookAgainBy(Clock::Duration now, Clock::Duration until) const {
  if (decoder_.Holding()) until = std::min(until, holding_since_ + kEscapeWait);
  if (answers_.Holding()) {
    // A cut-off answer is given up at its deadline (the steady clock is the wall clock's).
    const auto left = answers_.Deadline() - std::chrono::steady_clock::now();
    until = std::min(until, now + std::max<Clock::Duration>(Clock::Duration::zero(), left));
  }
  return until;
}

void TerminalInput::Discard() {
  tcflush(in_fd_, TCIFLUSH);
  answers_.Flush(held_keys_);
  held_keys_.clear();
  input_waiting_ = false;
  decoder_ = KeyDecoder{};
  events_.clear();
}

}  // namespace vulqa

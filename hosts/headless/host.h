// The host that draws nothing. Keys come from a byte stream (standard input,
// on the wall clock) or from a script of bytes at given times (on a virtual
// clock); console text goes to standard output or to a sink; frames go to a
// sink if one is given. Tests, the recorder and a pipe all run on it, so the
// same script gives the same frames.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host.h"
#include "hosts/signals.h"
#include "hosts/terminal/key_decoder.h"
#include "machine/keyboard.h"

namespace vulqa {

class HeadlessHost final : public Host {
 public:
  struct Keystrokes {
    Clock::Duration at{};
    std::string bytes;  // decoded like a terminal's bytes; 03h is the break key
  };
  using ConsoleSink = std::function<void(std::string_view)>;
  using FrameSink = std::function<void(const Vga&)>;

  // With no screen, the loop runs the cycling this often while it waits for
  // a key of the stream.
  static constexpr Clock::Duration kStreamInterval = std::chrono::milliseconds(20);

  // Keys from the descriptor `input_fd` as they arrive; its end is the break
  // key. A wait for keys ends early when the start's signals (if any) note
  // the break key.
  HeadlessHost(int input_fd, const HostStart& start);
  // Keys from `script` on a virtual clock; after the last entry the input ends,
  // which is the break key, as at the end of a pipe.
  HeadlessHost(std::vector<Keystrokes> script, const HostStart& start);

  // Where console text goes; standard output unless set.
  void SetConsoleSink(ConsoleSink sink) { console_ = std::move(sink); }
  // Called after every run of the machine. With a sink, a scripted run
  // stops at every key test, so that the sink sees each one.
  void SetFrameSink(FrameSink sink) { frames_ = std::move(sink); }

  void Show() override;
  Clock::Duration NextFrame() override;
  void Wait(Clock::Duration until) override;
  void TakeKeys(Machine& machine, Clock::Duration until, bool wanted) override;
  void ConsoleText(std::string_view text) override;
  void DiscardKeys() override;

 private:
  bool Scripted() const { return input_fd_ < 0; }
  // Reads what the stream has now, without waiting.
  void ReadStream();
  void Decoded(Machine& machine);
  void EndOfInput();

  const Vga& adapter_;
  Clock& clock_;
  Signals* signals_;
  int input_fd_ = -1;
  std::vector<Keystrokes> script_;
  std::size_t next_ = 0;
  bool ended_ = false;      // the input has ended
  bool end_given_ = false;  // and its break key is pressed
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
  Clock::Duration holding_since_{};
  ConsoleSink console_;
  FrameSink frames_;
};

}  // namespace vulqa

// The terminal the program was started from as the emulated screen and
// keyboard. The picture is drawn by one of the terminal pictures (an image
// where the terminal takes images, else half-block cells); text mode is the
// terminal itself. The terminal's input queue is the keyboard
// buffer: the key test only looks at it, so the key that ends the cycling is
// still there for the shell when the program ends.
//
// Canonical mode and echo go off while it runs, the signal keys stay on (so
// Ctrl-C is the break key through SIGINT, Ctrl-Z and Ctrl-\ work as anywhere),
// and the terminal is put back as it was found on every way out: the modes
// found at start are the only ones ever put back.
#pragma once

#include <termios.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host.h"
#include "hosts/signals.h"
#include "hosts/terminal/key_decoder.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/query.h"
#include "machine/keyboard.h"

namespace vulqa {

class TerminalHost final : public Host {
 public:
  // The terminal on standard input and output, set up for keys, or why it
  // cannot be. The host watches resizes through the start's signals and
  // registers the hooks that give the terminal back on a signal.
  static Result<std::unique_ptr<TerminalHost>> Open(const HostStart& start);
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  void Show() override;
  Clock::Duration NextFrame() override;
  void Wait(Clock::Duration until) override;
  void TakeKeys(Machine& machine, Clock::Duration until, bool wanted) override;
  void DiscardKeys() override;
  void ConsoleText(std::string_view text) override;
  void ModeSet(std::uint8_t mode) override;
  void Finish() override;

 private:
  TerminalHost(int in_fd, int out_fd, const termios& shell, TerminalColours colours,
               std::optional<TerminalGraphics> graphics, const HostStart& start, Signals& signals);

  // Takes in a resize or a return from a suspend noted by the signal handlers.
  void TakeSignals();
  bool SignalsWaiting() const;
  bool Changed() const;
  // A frame is due but held back until the last one has gone out.
  bool HeldBack() const;
  // Draws the picture now if anything changed.
  void Draw();
  void Write(std::string_view bytes);
  // Reads one byte of the queue (or of the keys read with the answers) into
  // the decoder; false when there is none now.
  bool ReadByte();
  // The key test: only a look at the queue, without reading it.
  void LookForKeys(Machine& machine);
  // The key wait: reads what the queue has now, a byte at a time, until it
  // makes a key.
  void ReadKey(Machine& machine);
  void PressDecoded(Machine& machine);
  void MeasureSize();
  // Frames go out through a descriptor of our own that never blocks, so that
  // a key is never kept waiting behind image data the terminal has not read.
  bool SendPending();
  // Sends all that is pending, waiting for the terminal as long as it takes.
  void SendAll();
  // Reads up to `most` bytes through the answers' filter into held_keys_.
  void TakeInput(std::size_t most);
  // Answers to the query may still be on their way: the key test reads what
  // comes, so that none is taken for a key.
  bool AnswersMayCome() const;
  void DrainAnswers();
  // Sleeps until the terminal takes more output.
  void WaitForRoom();
  // Where frames and text go: the frames' descriptor, else standard output.
  int OutputFd() const;
  // A write failed with `error`.
  void OutputFailed(int error);
  [[noreturn]] void HungUp();
  void ReturnHeldKeys();

  const Vga& adapter_;
  Clock& clock_;
  Signals& signals_;
  int in_fd_;
  int out_fd_;
  std::unique_ptr<TerminalPicture> renderer_;
  TerminalGraphics graphics_ = TerminalGraphics::kCells;        // what the terminal takes
  TerminalGraphics shown_graphics_ = TerminalGraphics::kCells;  // what it gets at its size
  TerminalColours colours_;
  TerminalAnswers answers_;
  bool asked_ = false;         // the terminal was asked: its answers may come late
  TerminalAnswers::Time asked_at_{};
  int cell_width_ = 0, cell_height_ = 0;
  std::string held_keys_;      // keys read with the answers, before the terminal's queue
  int frame_fd_ = -1;
  std::string pending_;        // what of the last frame has not gone out yet
  std::size_t pending_sent_ = 0;
  bool picture_ = false;
  bool made_room_ = false;
  bool input_ended_ = false;
  bool input_waiting_ = false;  // a key test or a wait saw bytes in the queue
  Clock::Duration holding_since_{};  // when the decoder began to hold back an Esc
  bool output_broken_ = false;
  bool redraw_ = false;
  Clock::Duration next_frame_{};
  Clock::Duration next_send_look_{};
  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
  std::string buffer_;
};

}  // namespace vulqa

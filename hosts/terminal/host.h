// The terminal the program was started from as the emulated screen and
// keyboard, composed of three parts with one job each: its modes
// (hosts/terminal/modes.h: termios, and the restore hooks that give the
// terminal back on a signal), its input (hosts/terminal/input.h: the
// terminal's input queue as the keyboard buffer, the answers to the start-up
// query taken out of it), and its frame sender (hosts/terminal/frame_sender.h:
// the bytes that go out, and when). The picture is drawn by one of the
// terminal pictures, as the one chooser (hosts/terminal/protocols.h) says
// the terminal takes at its size; text mode is the terminal itself.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <string_view>

#include "hosts/host.h"
#include "hosts/signals.h"
#include "hosts/terminal/frame_sender.h"
#include "hosts/terminal/input.h"
#include "hosts/terminal/modes.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/protocols.h"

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
  TerminalHost(int in_fd, int out_fd, const termios& shell, TerminalColours colours, GraphicsFacts facts,
               const GraphicsChoice& choice, const HostStart& start, Signals& signals);

  // Takes in a resize or a return from a suspend noted by the signal handlers.
  void TakeSignals();
  bool SignalsWaiting() const;
  bool Changed() const;
  // A frame is due but held back until the last one has gone out.
  bool HeldBack() const;
  // Draws the picture now if anything changed.
  void Draw();
  // The terminal's size now, and the picture it gets at that size.
  void MeasureSize();

  const Vga& adapter_;
  Clock& clock_;
  Signals& signals_;
  int out_fd_;
  TerminalColours colours_;
  TerminalModes modes_;
  TerminalInput input_;
  FrameSender sender_;
  // What the protocol is chosen from: the answers as the query left them.
  TerminalAnswers answered_;
  GraphicsFacts facts_;
  std::unique_ptr<TerminalPicture> renderer_;
  const TerminalProtocol* shown_ = nullptr;  // what the terminal gets at its size
  bool picture_ = false;
  bool made_room_ = false;
  bool redraw_ = false;
  std::string buffer_;
};

}  // namespace vulqa

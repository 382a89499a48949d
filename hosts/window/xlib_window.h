// The window on an X server without a GPU, opened with Xlib itself rather
// than through SDL: SDL's video start on X11 (its libraries loaded, a
// hundred round trips to the server) takes longer than everything else
// before the first picture together. Where the X server has MIT-SHM the
// window's pixels are ours to draw in any case (SharedImage), so nothing of
// SDL's is needed there: the window, its title and hints, its events and
// keys are a few Xlib calls. Everywhere else (Wayland, a GPU, a server
// without MIT-SHM, SDL_VIDEODRIVER named) the window is SDL's (WindowHost).
//
// The window is the one SDL's path opens (the same size, hints, title, keys,
// close button, full screen, and end when another client destroys it), and
// its pixels are the same: the same scaler into the same shared image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "hosts/host.h"
#include "hosts/signals.h"
#include "hosts/window/echo.h"
#include "hosts/window/frame.h"
#include "hosts/window/shared_image.h"

namespace vulqa {

class XlibWindowHost final : public Host {
 public:
  // The window, or null where this path cannot serve (no X server at
  // DISPLAY, no MIT-SHM, a default visual that is not TrueColor with a byte
  // a channel): the caller then takes SDL's, which says why none opens if
  // none can.
  static std::unique_ptr<XlibWindowHost> Open(const HostStart& start);
  ~XlibWindowHost() override;
  XlibWindowHost(const XlibWindowHost&) = delete;
  XlibWindowHost& operator=(const XlibWindowHost&) = delete;

  void Show() override;
  Clock::Duration NextFrame() override;
  void Wait(Clock::Duration until) override;
  void TakeKeys(Machine& machine, Clock::Duration until, bool wanted) override;
  void DiscardKeys() override;
  void ConsoleText(std::string_view text) override;
  void Finish() override;
  // Into the window's title, where a desktop shows it beside the picture.
  void Hint(std::string_view words) override;

 private:
  struct Atoms;
  explicit XlibWindowHost(const HostStart& start);
  bool Start();
  void SetTitle(const std::string& title);
  // Whether a frame waits to be drawn: something changed, and the window
  // has been shown (before its first Expose, nothing drawn would stay).
  bool FrameWaiting() const;
  void Present();
  // The pixels to draw this frame in, rows Pitch() apart: the shared image's,
  // else (none of the window's new size to be had) a plain image's.
  std::uint32_t* Pixels(bool& fresh);
  void Put(std::span<const ScreenRect> rects);
  void FreePlain();
  void Drain();
  // Whether events wait or arrive within `timeout` ms (0: only a look, -1:
  // for ever); a signal (the break key) cuts the wait short.
  bool EventsWaiting(int timeout);
  void Handle(const void* event);  // an XEvent
  void ToggleFullScreen();
  bool WindowGone() const;
  // Ends the program (an exception that main reports in one line) once
  // another client destroyed the window: nothing would show, no key could come.
  void EndIfWindowGone() const;

  const Vga& adapter_;
  Clock& clock_;
  Signals* signals_;
  // From connecting to the window's close (the members below are gone first)
  // a Ctrl-C is the break key, and a second one that comes before the first
  // was taken ends the program at once, as SIGINT ends a program: it is then
  // held up inside Xlib, waiting on a server that answers nothing (a frozen
  // desktop, a stalled forwarded connection), where no break key is taken.
  RepeatedInterruptEnds repeated_interrupt_ends_{signals_};

  void* display_ = nullptr;  // the Display*
  unsigned long window_ = 0;
  std::unique_ptr<Atoms> atoms_;
  void* visual_ = nullptr;
  int depth_ = 0;
  int red_shift_ = 16, green_shift_ = 8, blue_shift_ = 0;
  int width_ = 0, height_ = 0;  // the window's, as the server last said
  bool exposed_ = false;
  bool window_destroyed_ = false;  // its DestroyNotify came

  std::unique_ptr<SharedImage> shared_;
  // Where no shared image of the window's size can be had: a plain one, put
  // through the connection.
  std::vector<std::uint32_t> plain_pixels_;
  void* plain_ = nullptr;  // its XImage
  int plain_width_ = 0, plain_height_ = 0;
  void* gc_ = nullptr;     // for the plain image

  WindowFrame frame_;  // what each frame draws and puts of the pixels

  Clock::Duration frame_interval_{};
  Clock::Duration next_frame_{};
  bool redraw_ = true;
  AdapterChanges changes_;  // since the frame on screen

  std::vector<KeyEvent> keys_;
  std::unique_ptr<BreakEchoOff> break_echo_;  // while the window runs, with the signals
};

}  // namespace vulqa

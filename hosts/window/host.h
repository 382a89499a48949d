// The host on the desktop: the emulated screen in an SDL2 window, as a VGA
// monitor showed it, and the window's keyboard as the PC's.
//
// Frames follow the adapter: one is drawn when the colour table, the frame
// buffer, the text or the mode changed since the last one, or the window needs
// redrawing, at most at the display's refresh. Where the desktop has no GPU
// the picture is scaled by our own code straight into the window's pixels (the
// cheapest way there: on X11 an MIT-SHM image of our own, see SharedImage;
// elsewhere SDL's window surface); with a GPU, through SDL's renderer with
// vsync. On X11 without a GPU the window is not this one but Xlib's own
// (XlibWindowHost), which OpenWindow chooses where it can serve.
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <vector>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "hosts/host.h"
#include "hosts/signals.h"
#include "hosts/window/driver.h"
#include "hosts/window/echo.h"
#include "hosts/window/frame.h"
#include "hosts/window/keys.h"
#include "hosts/window/shared_image.h"

namespace vulqa {

class WindowHost final : public Host {
 public:
  // Opens the window, or says why no window anyone can see can open. A
  // break key noted by the start's signals wakes its waits.
  static Result<std::unique_ptr<WindowHost>> Open(const HostStart& start, HostRequest request);
  ~WindowHost() override;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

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
  explicit WindowHost(const HostStart& start);
  bool Start(HostRequest request, std::string& error);
  bool StartVideo(HostRequest request, std::string& error);
  bool StartRenderer(const char* driver);
  void StopRenderer();
  bool Changed() const;
  void Present();
  void PresentSurface();
  void PresentShared();
  void PresentRenderer();
  // Takes every event SDL has: window events are handled, keys kept in `keys_`.
  void Drain();
  // The X11 connection's descriptor, to sleep on; -1 with another video driver.
  int DisplayFd();
  // Whether events wait in SDL's queue or Xlib's, without asking the server.
  bool EventsQueued() const;
  // Whether events wait or arrive within `timeout` ms (0: only a look, -1:
  // for ever); a signal (the break key) cuts the wait short.
  bool EventsWaiting(int timeout);
  void Handle(const SDL_Event& event);
  void ToggleFullScreen();
  // Notes our window's destruction by another client, where SDL runs on X11.
  void WatchForDestruction();
  static int OnEvent(void* host, SDL_Event* event);
  // Whether another client destroyed the window (or a window it was put in).
  bool WindowGone() const;
  // Ends the program (an exception that main reports in one line) once the
  // window is gone: nothing would show, and no key could come.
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

  bool sdl_started_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* source_texture_ = nullptr;  // 320 x 200, the frame buffer through the colour table
  SDL_Texture* scaled_texture_ = nullptr;  // blown up by whole numbers, then drawn with linear filtering
  int scaled_factor_x_ = 0, scaled_factor_y_ = 0;
  std::unique_ptr<SharedImage> shared_;    // the window's pixels where we put them ourselves
  SDL_Surface* shadow_ = nullptr;          // for a window surface that is not 32-bit
  std::vector<std::uint32_t> rgb_;         // the frame for the source texture
  WindowFrame frame_;                      // what each frame draws and puts of the window's pixels
  std::vector<SDL_Rect> update_rects_;     // the rows of this frame that changed
  const SDL_Surface* last_surface_ = nullptr;  // the window surface drawn last (null: the shared image)

  Clock::Duration frame_interval_{};
  Clock::Duration next_frame_{};
  bool redraw_ = true;
  AdapterChanges changes_;  // since the frame on screen

  static constexpr int kUnknownFd = -2;
  int display_fd_ = kUnknownFd;
  void* x_display_ = nullptr;  // the X11 connection, when DisplayFd() found one
  unsigned long x_window_ = 0;  // our window on it
  bool watching_destruction_ = false;
  bool window_destroyed_ = false;  // its DestroyNotify came

  std::vector<KeyEvent> keys_;
  std::unique_ptr<BreakEchoOff> break_echo_;  // while the window runs, with the signals
};

}  // namespace vulqa

#include "hosts/window/host.h"

#include <SDL2/SDL_syswm.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "hosts/window/wait.h"
#include "hosts/window/x11.h"
#include "hosts/write_all.h"

namespace vulqa {

namespace {

// Without vsync, frames are drawn at most at the VGA's own refresh.
constexpr Clock::Duration kTimerFrame = std::chrono::nanoseconds(1'000'000'000 / 70);


// Whether the renderer's OpenGL is a software rasterizer after all.
bool SoftwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return std::strcmp(info.name, "software") == 0;
  using GetString = const unsigned char* (*)(unsigned);
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  constexpr unsigned kGlRenderer = 0x1F01;
  const unsigned char* name = get_string(kGlRenderer);
  if (name == nullptr) return false;
  const std::string_view text(reinterpret_cast<const char*>(name));
  for (std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast", "SWR"}) {
    if (text.find(software) != std::string_view::npos) return true;
  }
  return false;
}

SDL_Rect ToSdl(ScreenRect r) { return SDL_Rect{r.x, r.y, r.width, r.height}; }

// Whether every colour channel of `format` is a whole byte, so that our
// scaler can write it directly.
bool ByteChannels(const SDL_PixelFormat* format) {
  if (format->BytesPerPixel != 4) return false;
  for (Uint32 mask : {format->Rmask, format->Gmask, format->Bmask}) {
    if (mask != 0xFFu && mask != 0xFF00u && mask != 0xFF0000u && mask != 0xFF000000u) return false;
  }
  return true;
}

}  // namespace

WindowHost::WindowHost(const HostStart& start)
    : adapter_(start.adapter), clock_(start.clock), signals_(start.signals) {}

Result<std::unique_ptr<WindowHost>> WindowHost::Open(const HostStart& start, HostRequest request) {
  std::unique_ptr<WindowHost> host(new WindowHost(start));
  std::string error;
  if (!host->Start(request, error)) return Fail(std::move(error));
  return host;
}

// SDL's video on a driver that shows a window: SDL falls back silently to
// drivers that show nothing, so it is given the list of those that may serve
// (unless the user named drivers in SDL_VIDEODRIVER), and what it started is
// checked.
bool WindowHost::StartVideo(HostRequest request, std::string& error) {
  const VideoEnvironment env = VideoEnvironment::FromProcess();
  std::string drivers;
  if (env.sdl_videodriver == nullptr || *env.sdl_videodriver == '\0') {
    std::vector<std::string> available;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) available.emplace_back(SDL_GetVideoDriver(i));
    drivers = DriversToTry(available, env, request);
    if (drivers.empty()) {
      error = "no video driver of SDL's can reach a desktop here";
      return false;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  GuardX11Connection();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (drivers.empty()) {
      error = SDL_GetError();
    } else {
      // SDL says only that none of the list was available: why each was not,
      // where that can be found.
      std::string tried;
      for (std::size_t at = 0; at <= drivers.size();) {
        const std::size_t end = std::min(drivers.find(',', at), drivers.size());
        const std::string driver = drivers.substr(at, end - at);
        const std::string why = WhyDriverCannotStart(driver, env);
        tried += (tried.empty() ? "" : "; ") + driver + (why.empty() ? "" : ": " + why);
        at = end + 1;
      }
      error = "no video driver of SDL's could start (tried " + tried + ")";
    }
    return false;
  }
  sdl_started_ = true;
  GuardX11Connection();
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!WindowCounts(driver == nullptr ? "" : driver, env.sdl_videodriver)) {
    error = std::string("SDL's video started only with its \"") + (driver == nullptr ? "" : driver) +
            "\" driver, which shows nothing";
    return false;
  }
  return true;
}

bool WindowHost::Start(HostRequest request, std::string& error) {
  // SIGINT is the break key, handled by the machine; SDL must not turn it
  // into a quit event of its own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's own pixels, not a texture drawn through OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!StartVideo(request, error)) return false;

  // The largest whole multiple of 640 x 480 that fits the desktop (SDL
  // centres it on the display).
  SDL_Rect desktop{0, 0, kWindowBaseWidth, kWindowBaseHeight};
  if (SDL_GetDisplayUsableBounds(0, &desktop) != 0) {
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) desktop = SDL_Rect{0, 0, mode.w, mode.h};
  }
  const ScreenRect opening = OpeningWindow(ScreenRect{desktop.x, desktop.y, desktop.w, desktop.h});
  const int width = opening.width, height = opening.height;

  auto create_window = [&] {
    window_ = SDL_CreateWindow("vulqa", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_RESIZABLE);
    if (window_ != nullptr) SDL_SetWindowMinimumSize(window_, PictureWidth, PictureHeight);
    return window_ != nullptr;
  };
  if (!create_window()) {
    error = SDL_GetError();
    return false;
  }

  const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  if (driver != nullptr && *driver != '\0') {
    // Asked for by name: that renderer.
    if (!StartRenderer(driver)) {
      error = std::string("the renderer \"") + driver + "\" cannot start: " + SDL_GetError();
      return false;
    }
  } else if (HasGpu() && StartRenderer(nullptr) && SoftwareGl(renderer_)) {
    // A software OpenGL after all: start over on a window that never had it.
    StopRenderer();
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (!create_window()) {
      error = SDL_GetError();
      return false;
    }
  }
  // Without a renderer, our own shared image where the X server takes one;
  // else the window surface SDL puts for us.
  if (renderer_ == nullptr && DisplayFd() >= 0) shared_ = SharedImage::Open(x_display_, x_window_);
  if (renderer_ == nullptr && shared_ == nullptr && SDL_GetWindowSurface(window_) == nullptr) {
    // As on a desktop of 8 bits a pixel, whose colour maps SDL does not draw into.
    error = std::string("the window has no pixels to draw in: ") + SDL_GetError() +
            ": VULQA_DISPLAY=terminal shows the picture in the terminal instead";
    return false;
  }

  frame_interval_ = kTimerFrame;
  SDL_RendererInfo info{};
  if (renderer_ != nullptr && SDL_GetRendererInfo(renderer_, &info) == 0 &&
      (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0) {
    // Vsync paces the frames; the timer only keeps us from asking too often.
    SDL_DisplayMode mode{};
    const int hz = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
    frame_interval_ = std::chrono::nanoseconds(900'000'000 / hz);
  }

  SDL_StartTextInput();
  WatchForDestruction();
  // The first frame waits one frame time, or until the program waits for its
  // first key: a picture loads in far less, so the window's first frame is
  // the picture itself rather than the black of the mode set before it. A
  // slow load still shows the black screen after that.
  next_frame_ = clock_.Now() + frame_interval_;
  if (signals_ != nullptr) break_echo_ = std::make_unique<BreakEchoOff>(*signals_);
  return true;
}

bool WindowHost::StartRenderer(const char* driver) {
  // By name SDL takes the driver whatever its flags; left to SDL, only a GPU one.
  const Uint32 flags = SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE |
                       (driver == nullptr ? SDL_RENDERER_ACCELERATED : 0);
  renderer_ = SDL_CreateRenderer(window_, -1, flags);
  if (renderer_ == nullptr) return false;
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer_, &info) != 0 || (info.flags & SDL_RENDERER_TARGETTEXTURE) == 0) {
    SDL_SetError("it cannot draw into textures");
    StopRenderer();
    return false;
  }
  source_texture_ =
      SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, PictureWidth, PictureHeight);
  if (source_texture_ == nullptr) {
    StopRenderer();
    return false;
  }
  SDL_SetTextureScaleMode(source_texture_, SDL_ScaleModeNearest);
  rgb_.resize(FrameBufferSize);
  return true;
}

void WindowHost::StopRenderer() {
  if (scaled_texture_ != nullptr) SDL_DestroyTexture(scaled_texture_);
  if (source_texture_ != nullptr) SDL_DestroyTexture(source_texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  scaled_texture_ = source_texture_ = nullptr;
  renderer_ = nullptr;
  scaled_factor_x_ = scaled_factor_y_ = 0;
}

WindowHost::~WindowHost() {
  break_echo_.reset();
  if (watching_destruction_) SDL_DelEventWatch(&WindowHost::OnEvent, this);
  if (sdl_started_) SDL_StopTextInput();
  StopRenderer();
  // Our connection goes before SDL's window: it puts into that window.
  shared_.reset();
  if (shadow_ != nullptr) SDL_FreeSurface(shadow_);
  if (window_ != nullptr) {
    if (WindowGone()) ReportUnmapped(x_display_, x_window_);
    SDL_DestroyWindow(window_);
  }
  if (sdl_started_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
  // Until the connection closed, errors about a window destroyed by another
  // client went on arriving for the requests that closed it.
  if (watching_destruction_) WatchX11Window(0);
}

// --- a window destroyed under us ---

// Another X client may destroy our window, or the window it was put in (a
// parent's destruction takes its children along). SDL reports neither, and
// sleeps on in its event wait. The server's DestroyNotify wakes that wait as
// a system event once they are enabled, and is read here, as SDL takes it
// from Xlib: a system event's message lasts only until the queue is next
// touched, by any thread. Requests already on their way fail with an error
// about the window, which the X error handler notes.
void WindowHost::WatchForDestruction() {
  if (DisplayFd() < 0 || x_window_ == 0) return;
  WatchX11Window(x_window_);
  SDL_AddEventWatch(&WindowHost::OnEvent, this);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  watching_destruction_ = true;
}

int WindowHost::OnEvent(void* host, SDL_Event* event) {
#if defined(SDL_VIDEO_DRIVER_X11)
  // Only the thread that pumps X events pushes system events.
  if (event->type == SDL_SYSWMEVENT && event->syswm.msg != nullptr && event->syswm.msg->subsystem == SDL_SYSWM_X11) {
    auto* self = static_cast<WindowHost*>(host);
    const XEvent& x = event->syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == self->x_window_) self->window_destroyed_ = true;
  }
#else
  (void)host;
  (void)event;
#endif
  return 1;
}

bool WindowHost::WindowGone() const { return window_destroyed_ || (watching_destruction_ && X11WindowGone()); }

void WindowHost::EndIfWindowGone() const {
  if (WindowGone()) throw std::runtime_error(kWindowGone);
}

// --- frames ---

bool WindowHost::Changed() const { return changes_.Since(adapter_).Any(); }

void WindowHost::Show() {
  if (!redraw_ && !Changed()) return;
  const Clock::Duration now = clock_.Now();
  if (now < next_frame_) return;
  Present();
  // Frames keep their rate on average; after a stall the count starts afresh.
  next_frame_ = std::max(next_frame_ + frame_interval_, now);
}

void WindowHost::Present() {
  if (renderer_ != nullptr) {
    PresentRenderer();
  } else if (shared_ != nullptr) {
    PresentShared();
  } else {
    PresentSurface();
  }
  EndIfWindowGone();
  changes_.Drawn(adapter_);
  redraw_ = false;
}

void WindowHost::PresentSurface() {
  frame_.Begin();
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return;
  // A new surface holds nothing of ours yet.
  bool whole = redraw_ || surface != last_surface_;

  SDL_Surface* target = surface;
  if (!ByteChannels(surface->format)) {
    if (shadow_ == nullptr || shadow_->w != surface->w || shadow_->h != surface->h) {
      if (shadow_ != nullptr) SDL_FreeSurface(shadow_);
      shadow_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
      if (shadow_ == nullptr) return;
    }
    // The whole shadow is converted into the surface each frame: the frame
    // is drawn and put whole as well.
    target = shadow_;
    whole = true;
  }
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  // Alpha opaque where the format has it, black included, as SDL_MapRGB gives them.
  const SDL_PixelFormat* format = target->format;
  const WindowFrame::Drawn drawn =
      frame_.Draw(adapter_, changes_,
                  WindowPixels{static_cast<std::uint32_t*>(target->pixels), static_cast<std::size_t>(target->pitch) / 4,
                               target->w, target->h, format->Rshift, format->Gshift, format->Bshift, format->Amask},
                  whole);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);

  if (target != surface) SDL_BlitSurface(target, nullptr, surface, nullptr);
  if (drawn.whole) {
    SDL_UpdateWindowSurface(window_);
  } else if (!drawn.rects.empty()) {
    // Only the rows that changed travel to the X server.
    update_rects_.clear();
    for (const ScreenRect& rect : drawn.rects) update_rects_.push_back(ToSdl(rect));
    SDL_UpdateWindowSurfaceRects(window_, update_rects_.data(), static_cast<int>(update_rects_.size()));
  }
  last_surface_ = surface;
}

// As PresentSurface, into our own image, and the same pixels: only the put
// differs.
void WindowHost::PresentShared() {
  frame_.Begin();
  int width = 0, height = 0;
  SDL_GetWindowSize(window_, &width, &height);
  if (width <= 0 || height <= 0) return;
  bool fresh = false;
  std::uint32_t* pixels = shared_->Pixels(width, height, fresh);
  if (pixels == nullptr) {
    // No shared image of the window's new size to be had (shared memory
    // ran out, say): SDL's surface from now on.
    shared_.reset();
    PresentSurface();
    return;
  }
  const WindowFrame::Drawn drawn =
      frame_.Draw(adapter_, changes_,
                  WindowPixels{pixels, shared_->Pitch(), width, height, shared_->RedShift(), shared_->GreenShift(),
                               shared_->BlueShift(), 0},
                  redraw_ || fresh);
  shared_->Put(drawn.rects);
  last_surface_ = nullptr;
}

void WindowHost::PresentRenderer() {
  int width = 0, height = 0;
  if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) return;
  const ScreenRect area = FourByThreeArea(width, height);
  const bool picture = adapter_.Mode() == PictureMode && area.width > 0;
  if (picture) {
    // Blown up by whole numbers on the GPU (nearest), then to the area's size
    // with linear filtering: sharp, and every row the same height.
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    const int max_x = info.max_texture_width > 0 ? info.max_texture_width / PictureWidth : 16;
    const int max_y = info.max_texture_height > 0 ? info.max_texture_height / PictureHeight : 16;
    const int fx = std::clamp((area.width + PictureWidth - 1) / PictureWidth, 1, std::max(1, max_x));
    const int fy = std::clamp((area.height + PictureHeight - 1) / PictureHeight, 1, std::max(1, max_y));
    if (scaled_texture_ == nullptr || fx != scaled_factor_x_ || fy != scaled_factor_y_) {
      if (scaled_texture_ != nullptr) SDL_DestroyTexture(scaled_texture_);
      scaled_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                          PictureWidth * fx, PictureHeight * fy);
      if (scaled_texture_ == nullptr) return;
      SDL_SetTextureScaleMode(scaled_texture_, SDL_ScaleModeLinear);
      scaled_factor_x_ = fx;
      scaled_factor_y_ = fy;
    }
    ConvertToRgb32(adapter_, std::span<std::uint32_t, FrameBufferSize>(rgb_.data(), FrameBufferSize));
    SDL_UpdateTexture(source_texture_, nullptr, rgb_.data(), PictureWidth * 4);
    SDL_SetRenderTarget(renderer_, scaled_texture_);
    SDL_RenderCopy(renderer_, source_texture_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);
  }
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (picture) {
    const SDL_Rect rect = ToSdl(area);
    SDL_RenderCopy(renderer_, scaled_texture_, nullptr, &rect);
  }
  SDL_RenderPresent(renderer_);
}

void WindowHost::Finish() {
  if (redraw_ || Changed()) Present();
}

void WindowHost::Hint(std::string_view words) {
  if (window_ == nullptr) return;
  SDL_SetWindowTitle(window_, ("vulqa: " + std::string(words)).c_str());
}

// --- events and keys ---

void WindowHost::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      // Closing the window is the break key.
      keys_.push_back(KeyEvent::Break());
      return;
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
          redraw_ = true;
          break;
        default:
          break;
      }
      return;
    case SDL_RENDER_DEVICE_RESET:
      // Every texture is gone; the source one is made again, the scaled one when next drawn.
      if (renderer_ != nullptr) {
        if (source_texture_ != nullptr) SDL_DestroyTexture(source_texture_);
        source_texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                            PictureWidth, PictureHeight);
      }
      [[fallthrough]];
    case SDL_RENDER_TARGETS_RESET:
      if (scaled_texture_ != nullptr) SDL_DestroyTexture(scaled_texture_);
      scaled_texture_ = nullptr;
      redraw_ = true;
      return;
    case SDL_KEYDOWN:
    case SDL_TEXTINPUT:
      if (MapWindowKey(event, keys_)) ToggleFullScreen();
      return;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
      // A drop means nothing to the PC, but SDL gives each one a copy of what
      // was dropped (null for the drop's start and end), which is ours to free.
      SDL_free(event.drop.file);
      return;
    default:
      return;
  }
}

void WindowHost::ToggleFullScreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  redraw_ = true;
}

void WindowHost::Drain() {
  SDL_PumpEvents();
  SDL_Event events[16];
  int n = 0;
  while ((n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0) {
    for (int i = 0; i < n; ++i) Handle(events[i]);
  }
  EndIfWindowGone();
}

Clock::Duration WindowHost::NextFrame() { return std::max(next_frame_, clock_.Now()); }

void WindowHost::TakeKeys(Machine& machine, Clock::Duration /*until*/, bool wanted) {
  if (wanted || EventsWaiting(0)) Drain();
  for (const KeyEvent& key : keys_) machine.Press(key);
  keys_.clear();
}

int WindowHost::DisplayFd() {
  if (display_fd_ == kUnknownFd) {
    display_fd_ = -1;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
      x_display_ = info.info.x11.display;
      x_window_ = info.info.x11.window;
      display_fd_ = ConnectionNumber(info.info.x11.display);
    }
#endif
  }
  return display_fd_;
}

bool WindowHost::EventsQueued() const {
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return true;
#if defined(SDL_VIDEO_DRIVER_X11)
  // Events that a frame's sync read off the connection wait in Xlib's queue.
  if (x_display_ != nullptr && QLength(static_cast<Display*>(x_display_)) > 0) return true;
#endif
  return false;
}

bool WindowHost::EventsWaiting(int timeout) {
  const int fd = DisplayFd();
  if (fd < 0) {
    // No connection to sleep on: SDL's own wait, which no signal cuts short,
    // in slices while the break key may come.
    if (timeout == 0) return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    const int slice = signals_ != nullptr ? Signals::kSliceMs : -1;
    return SDL_WaitEventTimeout(nullptr, timeout < 0 ? slice : slice < 0 ? timeout : std::min(timeout, slice)) == 1;
  }
  if (EventsQueued()) return true;
  return DisplayReadable(fd, signals_, timeout);
}

void WindowHost::Wait(Clock::Duration until) {
  if (until == kNoDeadline && (redraw_ || Changed())) {
    // The program waits for a key, and nothing changes until one comes: its
    // state goes on screen now rather than when the next frame is due (the
    // window's first picture among them, once the program has loaded it).
    Present();
    next_frame_ = std::max(next_frame_, clock_.Now() + frame_interval_);
  }
  // Nothing runs while the program waits for a key: the last state goes on
  // screen when its frame is due.
  if (redraw_ || Changed()) until = std::min(until, next_frame_);
  const Clock::Duration now = clock_.Now();
  if (now >= until) return;
  const int timeout = WaitMilliseconds(until, now);
  // On X11 we sleep on the connection itself (and the signals' pipe): SDL's
  // own wait asks the server for events a dozen times each time round.
  if (EventsWaiting(timeout)) Drain();
}

void WindowHost::DiscardKeys() {
  Drain();
  keys_.clear();
}

void WindowHost::ConsoleText(std::string_view text) { WriteConsoleText(text); }

}  // namespace vulqa

// Which of SDL's video drivers may open the window. SDL falls back, without a
// word, to drivers that show nothing (`offscreen`, `dummy`, `evdev`) when no
// desktop answers; a window opened by one of those counts only when the user
// named that driver in SDL_VIDEODRIVER.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hosts/host_request.h"

namespace vulqa {

// What the choice depends on, as the environment gives it (null when unset).
struct VideoEnvironment {
  const char* display = nullptr;          // DISPLAY
  const char* wayland_display = nullptr;  // WAYLAND_DISPLAY
  const char* wayland_socket = nullptr;   // WAYLAND_SOCKET
  const char* xdg_runtime_dir = nullptr;  // XDG_RUNTIME_DIR
  const char* sdl_videodriver = nullptr;  // SDL_VIDEODRIVER: the user's own choice
  static VideoEnvironment FromProcess();
};

// The drivers SDL is to try, of those it has (`available`, in SDL's order),
// for a window asked for by name (any driver that shows a window may serve)
// or as the automatic choice (only a desktop's own: X11 where DISPLAY is set,
// Wayland where WAYLAND_DISPLAY is),
// as a list for SDL_VIDEODRIVER: every one that shows a window, Wayland only
// where libwayland can find a socket (else it prints a line of its own).
// Empty when none can serve here.
std::string DriversToTry(const std::vector<std::string>& available, const VideoEnvironment& env,
                         HostRequest request);

// Whether a window opened by SDL's `driver` can be seen: a driver that shows
// one, or any driver the user named in `user_drivers` (SDL_VIDEODRIVER's
// comma list). SDL's names are matched without regard to case, as SDL does.
bool WindowCounts(std::string_view driver, const char* user_drivers);

// Why SDL's `driver` could not start here, as far as can be told from
// outside SDL (SDL itself says only "x11 not available"): no X server at
// DISPLAY, no DRM device that can be opened. Empty where nothing is found.
std::string WhyDriverCannotStart(std::string_view driver, const VideoEnvironment& env);

// Whether this machine has a GPU we may draw with: a DRM render node or the
// NVIDIA driver's device we can open. Without one, OpenGL would be a software
// rasterizer, and our own scaler into the window's pixels is far cheaper.
bool HasGpu();

}  // namespace vulqa

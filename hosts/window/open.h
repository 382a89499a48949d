// The window host's row in the host table. Nothing of SDL shows here, so the
// table builds with or without the window.
#pragma once

#include "hosts/host.h"

namespace vulqa {

// A desktop to open a window on: DISPLAY or WAYLAND_DISPLAY is set.
bool WindowHere();
// The window, or why none can open. Left to us (kAutomatic) it takes only a
// desktop's own video drivers; named, any driver of SDL's that shows one.
// Where SDL would take X11 without a GPU, the window is opened with Xlib
// itself, unless SDL_VIDEODRIVER or SDL_RENDER_DRIVER names one of SDL's.
HostOpened OpenWindow(const HostStart& start, HostRequest request);

}  // namespace vulqa

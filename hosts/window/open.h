// The window host's row in the host table. Nothing of SDL shows here, so the
// table builds with or without the window.
#pragma once

#include <memory>
#include <string>

#include "hosts/host.h"

namespace vulqa {

// A desktop to open a window on: DISPLAY or WAYLAND_DISPLAY is set.
bool WindowHere();
// The window; null with `error` saying why none can open.
std::unique_ptr<Host> OpenWindow(const HostStart& start, HostRequest request, std::string& error);

}  // namespace vulqa

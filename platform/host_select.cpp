#include "platform/host_select.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/host_headless.h"
#include "platform/host_window.h"

namespace vulqa {

namespace {
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
bool GraphicalDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }
}  // namespace

std::unique_ptr<Host> MakeHost(const char* display_setting, std::string& error) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (setting == "none") return std::make_unique<HeadlessHost>(STDIN_FILENO);

  // Asked for by name: that host or an error that says why not.
  if (setting == "window") {
    std::unique_ptr<WindowHost> window = WindowHost::Open(error);
    if (!window) {
      const bool desktop = GraphicalDisplay();
      error = "cannot open a window: " + (error.empty() ? std::string("no reason given") : error);
      if (!desktop) error += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    }
    return window;
  }
  // (terminal host: forced here)

  if (!setting.empty()) {
    error = "VULQA_DISPLAY must be window, terminal or none, not \"" + std::string(setting) + "\"";
    return nullptr;
  }

  // Left to us: a window where there is a desktop, else the terminal we were
  // started from, else no screen at all.
  if (GraphicalDisplay()) {
    std::string why_not;
    if (std::unique_ptr<WindowHost> window = WindowHost::Open(why_not)) return window;
  }
  // (terminal host: chosen here when standard output is a terminal)
  return std::make_unique<HeadlessHost>(STDIN_FILENO);
}

}  // namespace vulqa

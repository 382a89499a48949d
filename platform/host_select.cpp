#include "platform/host_select.h"

#include <unistd.h>

#include <string_view>

#include "platform/host_headless.h"

namespace vulqa {

std::unique_ptr<Host> MakeHost(const char* display_setting, std::string& error) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (setting == "none") return std::make_unique<HeadlessHost>(STDIN_FILENO);

  // Asked for by name: that host or an error that says why not.
  // (window host: forced here)
  // (terminal host: forced here)

  if (!setting.empty()) {
    error = "VULQA_DISPLAY must be window, terminal or none, not \"" + std::string(setting) + "\"";
    return nullptr;
  }

  // Left to us: a window where there is a desktop, else the terminal we were
  // started from, else no screen at all.
  // (window host: chosen here when a display is there)
  // (terminal host: chosen here when standard output is a terminal)
  return std::make_unique<HeadlessHost>(STDIN_FILENO);
}

}  // namespace vulqa

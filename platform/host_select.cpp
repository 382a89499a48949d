#include "platform/host_select.h"

#include <unistd.h>

#include <string_view>

#include "platform/host_headless.h"
#include "platform/host_terminal.h"

namespace vulqa {

std::unique_ptr<Host> MakeHost(const char* display_setting, std::string& error) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (setting == "none") return std::make_unique<HeadlessHost>(STDIN_FILENO);

  // Asked for by name: that host or an error that says why not.
  // (window host: forced here)
  if (setting == "terminal") {
    if (isatty(STDOUT_FILENO) == 0) {
      error = "VULQA_DISPLAY=terminal needs standard output to be a terminal";
      return nullptr;
    }
    if (isatty(STDIN_FILENO) == 0) {
      error = "VULQA_DISPLAY=terminal needs standard input to be a terminal, for the keys";
      return nullptr;
    }
    return TerminalHost::Open(error);
  }

  if (!setting.empty()) {
    error = "VULQA_DISPLAY must be window, terminal or none, not \"" + std::string(setting) + "\"";
    return nullptr;
  }

  // Left to us: a window where there is a desktop, else the terminal we were
  // started from, else no screen at all.
  // (window host: chosen here when a display is there)
  if (isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0) {
    std::string terminal_error;
    if (std::unique_ptr<Host> host = TerminalHost::Open(terminal_error)) return host;
  }
  return std::make_unique<HeadlessHost>(STDIN_FILENO);
}

}  // namespace vulqa

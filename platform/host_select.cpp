#include "platform/host_select.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/host_headless.h"
#include "platform/host_window.h"
#include "platform/host_terminal.h"

namespace vulqa {

namespace {
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
bool GraphicalDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }
// Keys piped or redirected in from a file: the run is scripted, whatever screen there is.
bool KeysFromAStream() {
  struct stat info {};
  return fstat(STDIN_FILENO, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode));
}
}  // namespace

std::unique_ptr<Host> MakeHost(const char* display_setting, Signals& signals, std::string& error) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (setting == "none") return std::make_unique<HeadlessHost>(STDIN_FILENO, &signals);

  // Asked for by name: that host or an error that says why not.
  if (setting == "window") {
    std::unique_ptr<WindowHost> window = WindowHost::Open(signals, WindowRequest::kByName, error);
    if (!window) {
      const bool desktop = GraphicalDisplay();
      error = "cannot open a window: " + (error.empty() ? std::string("no reason given") : error);
      if (!desktop) error += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    }
    return window;
  }
  if (setting == "terminal") {
    if (isatty(STDOUT_FILENO) == 0) {
      error = "VULQA_DISPLAY=terminal needs standard output to be a terminal";
      return nullptr;
    }
    if (isatty(STDIN_FILENO) == 0) {
      error = "VULQA_DISPLAY=terminal needs standard input to be a terminal, for the keys";
      return nullptr;
    }
    return TerminalHost::Open(signals, error);
  }

  if (!setting.empty()) {
    error = "VULQA_DISPLAY must be window, terminal or none, not \"" + std::string(setting) + "\"";
    return nullptr;
  }

  // Left to us: keys piped in are read from the pipe with no screen; else a
  // window where there is a desktop, else the terminal we were started from,
  // else no screen at all.
  if (KeysFromAStream()) return std::make_unique<HeadlessHost>(STDIN_FILENO, &signals);
  if (GraphicalDisplay()) {
    std::string why_not;
    if (std::unique_ptr<WindowHost> window = WindowHost::Open(signals, WindowRequest::kAutomatic, why_not)) return window;
  }
  if (isatty(STDOUT_FILENO) != 0 && isatty(STDIN_FILENO) != 0) {
    std::string terminal_error;
    if (std::unique_ptr<Host> host = TerminalHost::Open(signals, terminal_error)) return host;
  }
  return std::make_unique<HeadlessHost>(STDIN_FILENO, &signals);
}

}  // namespace vulqa

// The window module's entry (see sdl_module.h): SDL's window for the program
// that loaded it.
#include "hosts/window/sdl_module.h"

#include <memory>
#include <string>
#include <utility>

#include "hosts/window/host.h"

namespace vulqa {

namespace {

HostOpened OpenSdlWindow(const HostStart& start, HostRequest request) {
  Result<std::unique_ptr<WindowHost>> window = WindowHost::Open(start, request);
  if (window) return std::unique_ptr<Host>(std::move(window).Take());
  return Fail(std::string(window.Error()));
}

}  // namespace

}  // namespace vulqa

extern "C" {
const vulqa::OpenSdlWindowFunction vulqa_open_sdl_window = &vulqa::OpenSdlWindow;
}

#include "hosts/window/driver.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vulqa {

namespace {

bool NonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// SDL 2's drivers that open no window anyone can see.
bool ShowsNothing(std::string_view driver) {
  for (std::string_view hidden : {"offscreen", "dummy", "evdev"}) {
    if (SameName(driver, hidden)) return true;
  }
  return false;
}

// Whether libwayland has a socket to connect to: a descriptor handed over, an
// absolute path, or a name in the session's runtime folder.
bool WaylandReachable(const VideoEnvironment& env) {
  if (NonEmpty(env.wayland_socket)) return true;
  if (NonEmpty(env.wayland_display) && env.wayland_display[0] == '/') return true;
  return NonEmpty(env.xdg_runtime_dir) && env.xdg_runtime_dir[0] == '/';
}

}  // namespace

VideoEnvironment VideoEnvironment::FromProcess() {
  return VideoEnvironment{std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv("WAYLAND_SOCKET"),
                          std::getenv("XDG_RUNTIME_DIR"), std::getenv("SDL_VIDEODRIVER")};
}

std::string DriversToTry(const std::vector<std::string>& available, const VideoEnvironment& env,
                         HostRequest request) {
  std::string list;
  for (const std::string& driver : available) {
    if (ShowsNothing(driver)) continue;
    const bool x11 = SameName(driver, "x11"), wayland = SameName(driver, "wayland");
    if (wayland && !WaylandReachable(env)) continue;
    if (request == HostRequest::kAutomatic) {
      const bool desktop = (x11 && NonEmpty(env.display)) ||
                           (wayland && (NonEmpty(env.wayland_display) || NonEmpty(env.wayland_socket)));
      if (!desktop) continue;
    }
    if (!list.empty()) list += ',';
    list += driver;
  }
  return list;
}

bool WindowCounts(std::string_view driver, const char* user_drivers) {
  if (driver.empty()) return false;
  if (!ShowsNothing(driver)) return true;
  std::string_view named = user_drivers == nullptr ? "" : user_drivers;
  while (!named.empty()) {
    const std::size_t comma = named.find(',');
    if (SameName(named.substr(0, comma), driver)) return true;
    if (comma == std::string_view::npos) break;
    named.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace vulqa

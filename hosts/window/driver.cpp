/*
 * Picks SDL video drivers from the environment's variables, judges the driver SDL ended up with,
 * and finds out why one failed or whether a GPU device can be opened. DriversToTry belongs before
 * SDL's video starts and WindowCounts after it; both rest on ShowsNothing, so a driver left out as
 * invisible is also refused afterwards unless the user named it. WhyDriverCannotStart and HasGpu
 * probe sockets and device nodes themselves, and keep nothing between calls.
 */
#include "hosts/window/driver.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hosts/quoted.h"

namespace vulqa {

namespace {

bool NonEmpty(const char* value) { return value != nullptr && *value != '\0'; }

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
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
  // WAYLAND_DISPLAY may be unset here: libwayland then tries the name wayland-0 in this folder.
  return NonEmpty(env.xdg_runtime_dir) && env.xdg_runtime_dir[0] == '/';
}

}  // namespace

VideoEnvironment VideoEnvironment::FromProcess() {
  // The order must match the fields' order in the struct. The pointers lead into the process's own
  // environment, so a later change to a variable may leave them dangling.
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
    // With only DISPLAY=:0 and an absolute XDG_RUNTIME_DIR set, "x11", "wayland", "KMSDRM" and
    // "dummy" come out as "x11" for the automatic choice, but as "x11,wayland,KMSDRM" for a window
    // asked for by name.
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
    // For "x11,dummy" the comma is at 3: "x11" is compared, four characters go, then "dummy" is
    // compared. Without a comma substr takes all that is left. Blanks are not trimmed.
    const std::size_t comma = named.find(',');
    if (SameName(named.substr(0, comma), driver)) return true;
    if (comma == std::string_view::npos) break;
    named.remove_prefix(comma + 1);
  }
  return false;
}

namespace {

// Whether something listens on the Unix socket at `path` (abstract: in the
// abstract namespace, as Xorg also listens).
bool Answers(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The spare byte serves as the path's closing zero or as the abstract name's leading one.
  if (path.size() + 1 >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The exact length matters: in an abstract name trailing zeros count, so the whole structure's
  // size would name another socket.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
  const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return answered;
}

}  // namespace

std::string WhyDriverCannotStart(std::string_view driver, const VideoEnvironment& env) {
  if (SameName(driver, "x11")) {
    if (!NonEmpty(env.display)) return "DISPLAY is not set";
    // A local display, ":N" or ":N.S": its server listens on /tmp/.X11-unix/XN.
    const std::string_view display = env.display;
    if (display.front() != ':') return "";
    // In ":1.0" the dot is at 2, so one character is taken, "1". Without a dot the count is huge
    // and substr stops at the end.
    const std::string_view number = display.substr(1, display.find('.') - 1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return "";
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::string(number);
    if (Answers(socket, true) || Answers(socket, false)) return "";
    return "no X server answers at DISPLAY=" + Quoted(display);
  }
  if (SameName(driver, "KMSDRM")) {
    std::error_code error;
    std::string first_refusal;
    bool any = false;
    // Given an error code, a missing /dev/dri yields an empty loop rather than an exception, and
    // `any` stays false.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("card", 0) != 0) continue;
      any = true;
      const int fd = open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        return "";
      }
      if (first_refusal.empty()) first_refusal = "cannot open " + entry.path().string() + ": " + std::strerror(errno);
    }
    return any ? first_refusal : "no graphics card here (nothing in /dev/dri)";
  }
  return "";
}

bool HasGpu() {
  // An empty value or "0" counts as not asking for software drawing.
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE"); software != nullptr && *software != '\0' &&
                                                                   std::strcmp(software, "0") != 0) {
    return false;
  }
  bool found = false;
  if (DIR* dri = opendir("/dev/dri")) {
    while (const dirent* entry = readdir(dri)) {
      if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
      const std::string path = std::string("/dev/dri/") + entry->d_name;
      if (access(path.c_str(), R_OK | W_OK) == 0) found = true;
    }
    closedir(dri);
  }
  return found || access("/dev/nvidia0", R_OK | W_OK) == 0;
}

}  // namespace vulqa

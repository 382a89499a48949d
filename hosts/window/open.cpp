#include "hosts/window/open.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hosts/window/driver.h"
#include "hosts/window/sdl_module.h"
#include "hosts/window/xlib_window.h"

namespace vulqa {

namespace {

bool VariableSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
bool GraphicalDisplay() { return VariableSet("DISPLAY") || VariableSet("WAYLAND_DISPLAY"); }

// The video drivers SDL has, in SDL's order, as Debian's SDL2 is built
// (x11, wayland, KMSDRM, then those that show nothing). SDL itself is not
// asked: that would load it, and its libraries, for a window that may never
// need it. Only the first driver that may serve matters below, and where a
// build of SDL has other drivers the guess costs nothing: a window still
// opens, Xlib's own where it serves (it asks the X server, not SDL) and
// SDL's where Xlib's cannot.
const std::vector<std::string>& SdlVideoDrivers() {
  static const std::vector<std::string> drivers{"x11", "wayland", "KMSDRM", "offscreen", "dummy", "evdev"};
  return drivers;
}

// Whether SDL would open the window with its x11 driver and, without a GPU,
// draw into our own shared image: then the window is better opened with
// Xlib itself (XlibWindowHost), SDL never loaded. A driver or a renderer
// named for SDL is SDL's to honour.
bool OwnX11WindowFits(HostRequest request) {
  if (VariableSet("SDL_VIDEODRIVER") || VariableSet("SDL_RENDER_DRIVER") || HasGpu()) return false;
  const std::string drivers = DriversToTry(SdlVideoDrivers(), VideoEnvironment::FromProcess(), request);
  return drivers.substr(0, drivers.find(',')) == "x11";
}

// The folder of the running program, as the kernel knows it (argv[0] is
// whatever the caller chose); empty where it cannot be read.
std::string ProgramFolder() {
  std::array<char, 4096> path{};
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "";
  const std::string program(path.data(), static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash == 0 ? 1 : slash);
}

bool RegularFile(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

struct SdlWindowModule {
  OpenSdlWindowFunction open = nullptr;
  std::string error;  // why there is none
};

// The module beside the program (a build folder), else where vulqa installs
// it: as seen from the program (an install under another --prefix than the
// one configured), else where the build was configured to install it. Only
// fixed places and the program's own: nothing from outside (no variable, no
// current folder) chooses the code that is loaded. Never unloaded: SDL's
// threads and handlers live as long as the program.
SdlWindowModule LoadSdlWindowModule() {
  const std::string name = VULQA_SDL_WINDOW_MODULE;
  const std::string program = ProgramFolder();
  std::vector<std::string> folders;
  const auto look_in = [&](const std::filesystem::path& folder) {
    const std::string normal = folder.lexically_normal().string();
    if (std::find(folders.begin(), folders.end(), normal) == folders.end()) folders.push_back(normal);
  };
  // The kernel's name for the program has no symbolic links to resolve:
  // ".." can be taken away by its letters.
  if (!program.empty()) {
    look_in(program);
    look_in(std::filesystem::path(program) / VULQA_MODULE_FROM_PROGRAM);
  }
  look_in(VULQA_MODULE_DIR);
  for (const std::string& folder : folders) {
    const std::string path = (std::filesystem::path(folder) / name).string();
    if (!RegularFile(path)) continue;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      const std::string text = why == nullptr ? "no reason given" : why;
      // Out of descriptors, the module (or a library of its) could not even
      // be opened: nothing is wrong with the install.
      if (text.find(std::strerror(EMFILE)) != std::string::npos) {
        rlimit limit{};
        const std::string most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                     ? " (the limit is " + std::to_string(limit.rlim_cur) + ")"
                                     : "";
        return {nullptr, "the window module " + path + " cannot be loaded: too many files are open at once" + most +
                             ": raise the limit with ulimit -n"};
      }
      if (text.find("libSDL2") != std::string::npos && text.find("cannot open shared object file") != std::string::npos) {
        return {nullptr, "SDL2 is not installed: install libsdl2-2.0-0 (" + text + ")"};
      }
      return {nullptr, "the window module " + path + " cannot be loaded: reinstall vulqa (" + text + ")"};
    }
    const void* entry = dlsym(module, kSdlWindowEntry);
    if (entry == nullptr) {
      return {nullptr, "the window module " + path + " has no " + kSdlWindowEntry + ": reinstall vulqa"};
    }
    return {*static_cast<const OpenSdlWindowFunction*>(entry), ""};
  }
  std::string looked;
  for (const std::string& folder : folders) looked += (looked.empty() ? "" : ", ") + folder;
  return {nullptr, "the window module " + name + " is missing (looked in " + looked + "): reinstall vulqa"};
}

}  // namespace

bool WindowHere() { return GraphicalDisplay(); }

HostOpened OpenWindow(const HostStart& start, HostRequest request) {
  if (OwnX11WindowFits(request)) {
    if (std::unique_ptr<XlibWindowHost> own = XlibWindowHost::Open(start)) return std::unique_ptr<Host>(std::move(own));
  }
  static const SdlWindowModule module = LoadSdlWindowModule();
  std::string why = module.error;
  if (module.open != nullptr) {
    HostOpened window = module.open(start, request);
    if (window) return window;
    why = window.Error().empty() ? std::string("no reason given") : std::string(window.Error());
  }
  std::string error = "cannot open a window: " + why;
  if (!GraphicalDisplay()) error += " (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  return Fail(std::move(error));
}

}  // namespace vulqa

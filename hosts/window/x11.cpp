#include "hosts/window/x11.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <string_view>

#include "hosts/window/echo.h"
#include "hosts/write_all.h"

namespace vulqa {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
using IoErrorHandler = int (*)(Display*);

bool g_installed = false;
ErrorHandler g_previous_error = nullptr;
// Set from the error handler, which runs inside Xlib: read by the host
// between its calls into SDL. Only the main thread talks to the server.
unsigned long g_watched = 0;
bool g_watched_gone = false;

// Called by Xlib for a protocol error, when the reply or event that reports it
// is read; the request went out earlier.
int OnError(Display* display, XErrorEvent* error) {
  // Ours, destroyed by another client: every request that draws in it or
  // changes it fails from then on, until the host ends the program.
  if (g_watched != 0 && error->resourceid == g_watched &&
      (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    g_watched_gone = true;
    return 0;
  }
  // A window that went away: ours while it closes, or the window a request
  // was addressed to (a SendEvent's destination) that its client destroyed.
  if (error->error_code == BadWindow) return 0;
  return g_previous_error != nullptr ? g_previous_error(display, error) : 0;
}

// Xlib ends the program if this returns, and nothing may touch the
// connection again: the program ends here, in as few steps as possible,
// the one mode the window changes in its terminal put back first. _exit
// loses nothing: console text goes out unbuffered as it comes, and the
// window and its pixels are the display's, gone with the connection.
[[noreturn]] int OnIoError(Display*) {
  PutBackBreakEcho();
  WriteAll(STDERR_FILENO, std::string_view(kX11ConnectionLost, sizeof kX11ConnectionLost - 1));
  _exit(1);
}

}  // namespace

void GuardX11Connection() {
  if (g_installed) return;
  // The libX11 that SDL uses, if it is loaded: no reference of our own to it.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using SetError = ErrorHandler (*)(ErrorHandler);
  using SetIoError = IoErrorHandler (*)(IoErrorHandler);
  const auto set_error = reinterpret_cast<SetError>(dlsym(x11, "XSetErrorHandler"));
  const auto set_io_error = reinterpret_cast<SetIoError>(dlsym(x11, "XSetIOErrorHandler"));
  if (set_error != nullptr && set_io_error != nullptr) {
    // Once only: SDL chains its own handler to the one it finds, and this
    // one to SDL's would go round in a circle.
    g_installed = true;
    g_previous_error = set_error(OnError);
    set_io_error(OnIoError);
  }
  dlclose(x11);  // only the reference dlopen just took: SDL keeps the library loaded
}

void WatchX11Window(unsigned long window) {
  g_watched = window;
  g_watched_gone = false;
}

bool X11WindowGone() { return g_watched_gone; }

void ReportUnmapped(void* display, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using PutBackEvent = int (*)(Display*, XEvent*);
  if (const auto put_back = reinterpret_cast<PutBackEvent>(dlsym(x11, "XPutBackEvent")); put_back != nullptr) {
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = static_cast<Display*>(display);
    unmapped.xunmap.event = window;
    unmapped.xunmap.window = window;
    put_back(static_cast<Display*>(display), &unmapped);
  }
  dlclose(x11);
}

}  // namespace vulqa

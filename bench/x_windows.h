// Finding a program's window on an X server by the _NET_WM_PID it sets: for
// the benchmarks that time or read back a window, and the window's tests.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace bench {

// The top-level windows of process `pid` on `x`, in stacking order; only the
// viewable ones (mapped, with mapped parents) when `viewable`.
inline std::vector<Window> WindowsOf(Display* x, long pid, bool viewable) {
  const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
  std::vector<Window> found;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return found;
  for (unsigned i = 0; i < count; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success ||
        data == nullptr) {
      continue;
    }
    const long owner = items > 0 ? *reinterpret_cast<long*>(data) : 0;
    XFree(data);
    if (owner != pid) continue;
    XWindowAttributes attributes{};
    if (viewable && (XGetWindowAttributes(x, children[i], &attributes) == 0 || attributes.map_state != IsViewable)) {
      continue;
    }
    found.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace bench

// Starts a program and tells how long it took until its window, found by the
// title and the process id, showed anything but black at its centre.
//
// first_picture TITLE COMMAND [ARGS...]: prints "PID MILLISECONDS" and leaves
// the program running (the caller ends it); exit code 1 after 10 s without.
// The program's standard output goes to /dev/null, so that the caller's read
// of our line ends with us.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The viewable top-level window of `pid` titled `title`, or 0.
Window Find(Display* x, pid_t pid, const char* title) {
  const Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success ||
        data == nullptr) {
      continue;
    }
    const long owner = *reinterpret_cast<long*>(data);
    XFree(data);
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (owner == pid && XFetchName(x, children[i], &name) != 0 && name != nullptr) {
      if (std::strcmp(name, title) == 0 && XGetWindowAttributes(x, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool ShowsSomething(Display* x, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, window, &attributes) == 0) return false;
  // A few points around the middle, where every picture has something.
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      XImage* pixel = XGetImage(x, window, attributes.width / 2 + dx * attributes.width / 8,
                                attributes.height / 2 + dy * attributes.height / 8, 1, 1, AllPlanes, ZPixmap);
      if (pixel == nullptr) continue;
      const unsigned long value = XGetPixel(pixel, 0, 0) & 0xFFFFFFu;
      XDestroyImage(pixel);
      if (value != 0) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_picture TITLE COMMAND [ARGS...]\n");
    return 2;
  }
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "first_picture: no X display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  Window window = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    if (window == 0) window = Find(x, pid, argv[1]);
    if (window != 0 && ShowsSomething(x, window)) {
      const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      std::printf("%d %.1f\n", static_cast<int>(pid), ms);
      return 0;
    }
    usleep(500);
  }
  std::fprintf(stderr, "first_picture: no picture from %s within 10 s\n", argv[2]);
  return 1;
}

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
#include <vector>

#include "bench/x_windows.h"

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The viewable top-level window of `pid` titled `title`, or 0.
Window Find(Display* x, pid_t pid, const char* title) {
  for (Window window : bench::WindowsOf(x, pid, true)) {
    char* name = nullptr;
    if (XFetchName(x, window, &name) == 0 || name == nullptr) continue;
    const bool titled = std::strcmp(name, title) == 0;
    XFree(name);
    if (titled) return window;
  }
  return 0;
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

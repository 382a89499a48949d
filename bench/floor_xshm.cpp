// The floor under the window's frame: what showing the turning picture costs
// when nothing stands between the colour table and the X server. Each frame
// is one fused loop (every window pixel looked up through the 256 colours
// straight from the frame buffer, nearest neighbour) into an XShm image, then
// XShmPutImage and XSync, 70 times a second. No toolkit, no second buffer, no
// blending: the window benchmark measures vulqa against it.
//
// floor_xshm [--still]: shows build/vulqa.v (or a grey ramp without one) from
// the current folder in a window titled "vulqa-floor" of the largest whole
// multiple of 640 x 480 that fits the screen, as vulqa's window; with --still
// it draws once and then only waits. Any key ends it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes every event waiting; whether a key among them asks us to end.
bool TakeEvents(Display* x) {
  bool end = false;
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == KeyPress) end = true;
  }
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  const bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
  std::array<std::uint8_t, 768> palette{};
  std::vector<std::uint8_t> pixels(64000);
  if (std::FILE* file = std::fopen("vulqa.v", "rb")) {
    const bool whole = std::fread(palette.data(), 1, palette.size(), file) == palette.size() &&
                       std::fread(pixels.data(), 1, pixels.size(), file) == pixels.size();
    std::fclose(file);
    if (!whole) std::fprintf(stderr, "floor_xshm: vulqa.v is short\n");
  } else {
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i / 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 320);
  }

  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "floor_xshm: no X display\n");
    return 1;
  }
  const int screen = DefaultScreen(x);
  Visual* visual = DefaultVisual(x, screen);
  const int depth = DefaultDepth(x, screen);
  if (!XShmQueryExtension(x) || visual->c_class != TrueColor) {
    std::fprintf(stderr, "floor_xshm: the display has no MIT-SHM or no true colour\n");
    return 1;
  }
  const int multiple = std::max(1, std::min(DisplayWidth(x, screen) / 640, DisplayHeight(x, screen) / 480));
  const int width = 640 * multiple, height = 480 * multiple;

  const Window window = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, BlackPixel(x, screen));
  XStoreName(x, window, "vulqa-floor");
  const long pid = getpid();
  XChangeProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(x, window, KeyPressMask | ExposureMask);
  XMapWindow(x, window);
  const GC gc = XCreateGC(x, window, 0, nullptr);

  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(x, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image == nullptr || image->bits_per_pixel != 32) {
    std::fprintf(stderr, "floor_xshm: no 32-bit shared image\n");
    return 1;
  }
  shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height),
                     IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  if (shm.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(x, &shm)) {
    std::fprintf(stderr, "floor_xshm: cannot share the image\n");
    return 1;
  }
  XSync(x, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach

  // Which source column and row each window pixel shows.
  std::vector<std::uint16_t> column(static_cast<std::size_t>(width)), row(static_cast<std::size_t>(height));
  for (int i = 0; i < width; ++i) column[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 320 / width);
  for (int i = 0; i < height; ++i) row[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 200 / height);
  const int red = std::countr_zero(visual->red_mask), green = std::countr_zero(visual->green_mask),
            blue = std::countr_zero(visual->blue_mask);
  const std::size_t pitch = static_cast<std::size_t>(image->bytes_per_line) / 4;

  const auto frame_time = std::chrono::nanoseconds(1'000'000'000 / 70);
  Clock::time_point next = Clock::now();
  int shift = 0;
  for (;;) {
    std::array<std::uint32_t, 256> rgb{};
    for (int i = 0; i < 256; ++i) {
      const int e = i == 0 ? 0 : 1 + (i - 1 + shift) % 255;  // entry 0 stays, the others turn
      auto eight = [](int v) { return static_cast<std::uint32_t>(((v & 63) * 255 + 31) / 63); };
      rgb[static_cast<std::size_t>(i)] = eight(palette[3 * e]) << red | eight(palette[3 * e + 1]) << green |
                                         eight(palette[3 * e + 2]) << blue;
    }
    std::uint32_t* out = reinterpret_cast<std::uint32_t*>(image->data);
    for (int y = 0; y < height; ++y, out += pitch) {
      const std::uint8_t* in = pixels.data() + std::size_t{row[static_cast<std::size_t>(y)]} * 320;
      for (int i = 0; i < width; ++i) out[i] = rgb[in[column[static_cast<std::size_t>(i)]]];
    }
    XShmPutImage(x, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), False);
    XSync(x, False);
    if (!still) ++shift;

    if (still) {
      // Nothing to do until an expose or a key: block in the event wait.
      bool end = false, expose = false;
      while (!end && !expose) {
        XEvent event;
        XNextEvent(x, &event);
        end = event.type == KeyPress;
        expose = event.type == Expose;
      }
      if (end) break;
      continue;
    }
    next += frame_time;
    bool end = TakeEvents(x);
    for (Clock::time_point now = Clock::now(); !end && now < next; now = Clock::now()) {
      pollfd fd{ConnectionNumber(x), POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      if (poll(&fd, 1, static_cast<int>(left)) > 0) end = TakeEvents(x);
    }
    if (end) break;
    if (Clock::now() > next + frame_time) next = Clock::now();  // after a stall, start the count afresh
  }
  XShmDetach(x, &shm);
  XSync(x, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;  // not Xlib's to free
  XDestroyImage(image);
  XCloseDisplay(x);
  return 0;
}

// The floor under the window's frame: the least work showing the turning
// picture needs when nothing stands between the colour table and the X server.
// Each frame only the source rows whose colours changed are redrawn: each such
// row goes through the 256 colours and is widened once, into the first window
// row that shows it, and the other window rows that repeat it are copies of
// that one (memcpy). The changed band goes to the server with XShmPutImage,
// and the server's completion event is awaited before the shared image is
// touched again, without a round trip of our own. The program sleeps until
// the next frame's time and wakes once a frame, 70 times a second: keys and
// the completion are taken then, from what has already arrived. No toolkit,
// no second buffer, no blending: the window benchmark measures vulqa against it.
//
// floor_xshm [--still]: shows build/vulqa.v (or a grey ramp without one) from
// the current folder in a window titled "vulqa-floor" of the largest whole
// multiple of 640 x 480 that fits the screen, as vulqa's window; with --still
// it draws once and then only waits. Any key ends it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Which of the 256 colours a source row uses, or which changed in a frame.
using Colours = std::array<std::uint64_t, 4>;

bool Meet(const Colours& a, const Colours& b) {
  return ((a[0] & b[0]) | (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3])) != 0;
}

struct Events {
  bool end = false;
  bool expose = false;
  bool completed = false;
};

// Takes the events already read or waiting on the socket, never blocking.
void Take(Display* x, int completion, Events& events) {
  while (XEventsQueued(x, QueuedAfterReading) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == KeyPress) events.end = true;
    if (event.type == Expose) events.expose = true;
    if (event.type == completion) events.completed = true;
  }
}

// One source row through the colours, each pixel `wide` times: the width a
// constant for the sizes the window takes, so that each is a fixed store.
template <int kWide>
void WidenBy(const std::uint8_t* in, const std::array<std::uint32_t, 256>& rgb, std::uint32_t* out) {
  for (int i = 0; i < 320; ++i, out += kWide) {
    const std::uint32_t c = rgb[in[i]];
    for (int j = 0; j < kWide; ++j) out[j] = c;
  }
}

void Widen(const std::uint8_t* in, const std::array<std::uint32_t, 256>& rgb, std::uint32_t* out, int wide) {
  switch (wide) {
    case 2: return WidenBy<2>(in, rgb, out);
    case 4: return WidenBy<4>(in, rgb, out);
    case 8: return WidenBy<8>(in, rgb, out);
    default:
      for (int i = 0; i < 320; ++i) std::fill_n(out + i * wide, wide, rgb[in[i]]);
  }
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
  const int completion = XShmGetEventBase(x) + ShmCompletion;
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

  // The window rows each source row covers: [first[r], first[r + 1]), nearest neighbour.
  std::array<int, 201> first{};
  for (int r = 0; r <= 200; ++r) first[static_cast<std::size_t>(r)] = (r * height + 199) / 200;
  std::array<Colours, 200> used{};
  for (std::size_t r = 0; r < 200; ++r) {
    for (std::size_t i = 0; i < 320; ++i) {
      const unsigned c = pixels[r * 320 + i];
      used[r][c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  const int wide = width / 320;  // 640 * multiple is a whole multiple of 320
  const int red = std::countr_zero(visual->red_mask), green = std::countr_zero(visual->green_mask),
            blue = std::countr_zero(visual->blue_mask);
  const std::size_t pitch = static_cast<std::size_t>(image->bytes_per_line) / 4;
  std::uint32_t* const bits = reinterpret_cast<std::uint32_t*>(image->data);

  constexpr long kFrame = 1'000'000'000 / 70;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::array<std::uint32_t, 256> shown{};
  bool drawn = false, busy = false;  // busy: the server may still read the image
  Events events;
  for (int shift = 0;; shift += still ? 0 : 1) {
    std::array<std::uint32_t, 256> rgb{};
    Colours changed{};
    for (int i = 0; i < 256; ++i) {
      const int e = i == 0 ? 0 : 1 + (i - 1 + shift) % 255;  // entry 0 stays, the others turn
      auto eight = [](int v) { return static_cast<std::uint32_t>(((v & 63) * 255 + 31) / 63); };
      const std::size_t n = static_cast<std::size_t>(i);
      rgb[n] = eight(palette[3 * e]) << red | eight(palette[3 * e + 1]) << green | eight(palette[3 * e + 2]) << blue;
      if (!drawn || events.expose || rgb[n] != shown[n]) changed[n / 64] |= std::uint64_t{1} << (n % 64);
    }
    shown = rgb;
    drawn = true;
    events.expose = false;

    // The server must be done with the last put before the image changes under it.
    while (busy && !events.completed) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type == KeyPress) events.end = true;
      if (event.type == Expose) events.expose = true;
      if (event.type == completion) events.completed = true;
    }
    busy = false;
    events.completed = false;
    int top = height, bottom = 0;
    for (std::size_t r = 0; r < 200; ++r) {
      if (!Meet(used[r], changed)) continue;
      const int y0 = first[r], y1 = first[r + 1];
      std::uint32_t* out = bits + static_cast<std::size_t>(y0) * pitch;
      const std::uint8_t* in = pixels.data() + r * 320;
      Widen(in, rgb, out, wide);
      for (int y = y0 + 1; y < y1; ++y) std::memcpy(bits + static_cast<std::size_t>(y) * pitch, out, 4u * static_cast<unsigned>(width));
      top = std::min(top, y0);
      bottom = std::max(bottom, y1);
    }
    if (top < bottom) {
      XShmPutImage(x, window, gc, image, 0, top, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(bottom - top),
                   True);
      XFlush(x);
      busy = true;
    }

    if (still) {
      // Nothing to do until an expose or a key: block in the event wait.
      while (!events.end && !events.expose) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == KeyPress) events.end = true;
        if (event.type == Expose) events.expose = true;
        if (event.type == completion) events.completed = true;
      }
      if (events.end) break;
      continue;
    }
    // One wake a frame: sleep to the frame's time, then take what has come.
    next.tv_nsec += kFrame;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > next.tv_sec + 1) next = now;  // after a long stall, start the count afresh
    Take(x, completion, events);
    if (events.end) break;
  }
  XShmDetach(x, &shm);
  XSync(x, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;  // not Xlib's to free
  XDestroyImage(image);
  XCloseDisplay(x);
  return 0;
}

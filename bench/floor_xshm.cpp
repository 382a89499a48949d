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
// no second buffer: the window benchmark measures vulqa against it.
//
// It shows the frames in one of two ways. By default each source row covers
// the window rows nearest it, and no pixel is blended: the least work of all,
// though not vulqa's pixels where 200 rows do not go into the window's height
// a whole number of times (480 = 2.4 x 200). With --seams it shows vulqa's
// frames: every source row gets the same height, 1.2 times a column's width,
// and the one window row at a seam between two source rows blends them. That
// row is blended once a frame at the source's width from the two source rows
// through the colours, and widened as they are. And its colours cycle as
// vulqa's do, step by step at vulqa's pace, so that each frame changes the
// rows vulqa's frame changes (without it the whole table turns by one entry
// each frame, and every row but those of colour 0 alone is drawn again).
//
// The seam rows, as vulqa's window draws them: the picture's rows are blown
// up by the smallest whole number f that makes them at least the window's
// height H (big = 200 f rows); window row y samples the blown-up rows at its
// centre less half a row, p = (y + 1/2) big / H - 1/2 (no lower than 0).
// Between blown-up rows k = floor(p) and k + 1 (the last one repeated) it is
// their blend by p - k in 256ths rounded to nearest, a half up: one source row
// where both are of it (or the 256ths round to 256: then the lower alone),
// else a seam. Each 8-bit channel blends on its own, (a (256 - w) + b w) / 256.
// The columns need no blending at the window's widths, 640 and its multiples.
//
// floor_xshm [--seams] [--still | --step N]: shows build/vulqa.v (or a grey
// ramp without one) from the current folder in a window titled "vulqa-floor"
// of the largest whole multiple of 640 x 480 that fits the screen, as vulqa's
// window; with --still it draws once and then only waits. Any key ends it.
// With --step N it draws the frame after N steps of bench/window_shots' series
// (entry 1 + s mod 254 taking the colour of the entry after it, for s from 0
// to N - 1), prints the window's pixels as the X server holds them in
// window_shots' form ("WIDTHxHEIGHT step N HASH", "still" for N = 0) and ends.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <emmintrin.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/sample.h"
#include "bench/window_pixels.h"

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

// A row of 320 pixels already through the colours, each `wide` times, in
// whole 16-byte stores: four pixels at a time, spread by shuffles.
void WidenColours(const std::uint32_t* in, std::uint32_t* out, int wide) {
  if (wide == 2) {
    for (int i = 0; i < 320; i += 4, out += 8) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(four, four));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(four, four));
    }
  } else if (wide % 4 == 0) {
    for (int i = 0; i < 320; i += 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      const __m128i each[4] = {_mm_shuffle_epi32(four, 0x00), _mm_shuffle_epi32(four, 0x55),
                               _mm_shuffle_epi32(four, 0xAA), _mm_shuffle_epi32(four, 0xFF)};
      for (const __m128i& pixel : each) {
        for (int j = 0; j < wide; j += 4, out += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixel);
      }
    }
  } else {
    for (int i = 0; i < 320; ++i) std::fill_n(out + i * wide, wide, in[i]);
  }
}

// What window row y shows: source row `first`, or where `weight` is not 0
// the seam between it and the next, by weight / 256 of the next.
struct WindowRow {
  int first = 0, weight = 0;
};

// The window rows by the rule above, worked out with exact fractions.
std::vector<WindowRow> WindowRows(int height) {
  const long f = (height + 199) / 200, big = 200 * f, h = height;
  std::vector<WindowRow> rows(static_cast<std::size_t>(height));
  for (long y = 0; y < h; ++y) {
    // p = ((2y + 1) big - H) / 2H: k its whole part, r / 2H the rest.
    const long twice = std::max(0L, (2 * y + 1) * big - h);
    const long k = twice / (2 * h), r = twice % (2 * h);
    const long upper = k / f, lower = std::min(k + 1, big - 1) / f;
    const long weight = (256 * r + h) / (2 * h);  // floor(256 r / 2H + 1/2)
    WindowRow& row = rows[static_cast<std::size_t>(y)];
    row.first = static_cast<int>(upper);
    if (upper != lower && weight == 256) row.first = static_cast<int>(lower);
    if (upper != lower && weight != 256) row.weight = static_cast<int>(weight);
  }
  return rows;
}

// out = a (256 - w) / 256 + b w / 256 in each 8-bit channel, `count` pixels:
// four at a time with each channel in 16 bits (255 * 256 fits).
void BlendRow(const std::uint32_t* a, const std::uint32_t* b, int w, std::uint32_t* out, int count) {
  const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - w)), take = _mm_set1_epi16(static_cast<short>(w));
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    auto half = [&](__m128i p, __m128i q) {
      return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(p, keep), _mm_mullo_epi16(q, take)), 8);
    };
    const __m128i low = half(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(z, zero));
    const __m128i high = half(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(z, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
  for (; i < count; ++i) {
    std::uint32_t pixel = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const std::uint32_t p = (a[i] >> shift) & 0xFF, q = (b[i] >> shift) & 0xFF;
      pixel |= ((p * static_cast<std::uint32_t>(256 - w) + q * static_cast<std::uint32_t>(w)) >> 8) << shift;
    }
    out[i] = pixel;
  }
}

void Usage(std::FILE* to) {
  std::fputs("Usage: floor_xshm [--seams] [--still | --step N]\n"
             "Shows vulqa.v cycling in a window titled vulqa-floor; --seams blends the seam rows as\n"
             "vulqa's window does, --still draws once, --step N prints the hash of the frame after\n"
             "N cycling steps and ends. Any key ends it.\n",
             to);
}

}  // namespace

int main(int argc, char** argv) {
  bool still = false, seams = false;
  long step = -1;  // -1: cycling, else the frame after that many steps, then the end
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    char* end = nullptr;
    if (arg == "--still") {
      still = true;
    } else if (arg == "--seams") {
      seams = true;
    } else if (arg == "--step" && i + 1 < argc && (step = std::strtol(argv[i + 1], &end, 10)) >= 0 && *end == 0 &&
               end != argv[i + 1]) {
      ++i;
    } else if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  if (step >= 0 && still) {
    Usage(stderr);
    return 2;
  }
  bench::Sample sample = bench::SampleHereOrRamp("floor_xshm");
  std::array<std::uint8_t, 768>& palette = sample.palette;
  const std::vector<std::uint8_t>& pixels = sample.pixels;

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

  // Nearest: the window rows each source row covers, [first[r], first[r + 1]).
  // Seams: the window rows that show source row r alone, [pure[r], pure[r + 1]
  // or the seam below it), and the seam rows, each with its two source rows.
  std::array<int, 201> first{};
  for (int r = 0; r <= 200; ++r) first[static_cast<std::size_t>(r)] = (r * height + 199) / 200;
  std::array<int, 200> pure_begin{}, pure_end{}, seam_above{}, seam_weight{};
  if (seams) {
    pure_begin.fill(-1);
    seam_above.fill(-1);
    const std::vector<WindowRow> rows = WindowRows(height);
    for (int y = 0; y < height; ++y) {
      const WindowRow row = rows[static_cast<std::size_t>(y)];
      if (row.weight != 0) {
        seam_above[static_cast<std::size_t>(row.first + 1)] = y;
        seam_weight[static_cast<std::size_t>(row.first + 1)] = row.weight;
        continue;
      }
      const std::size_t r = static_cast<std::size_t>(row.first);
      if (pure_begin[r] < 0) pure_begin[r] = y;
      pure_end[r] = y + 1;
    }
    for (int r = 0; r < 200; ++r) {
      if (pure_begin[static_cast<std::size_t>(r)] < 0) {
        std::fprintf(stderr, "floor_xshm: at %d rows, source row %d is only ever blended\n", height, r);
        return 1;
      }
    }
  }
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

  for (long s = 0; s < step; ++s) {
    // bench/window_shots' series: entry 1 + s mod 254 takes the next entry's colour.
    const std::size_t entry = static_cast<std::size_t>(1 + s % 254);
    std::copy_n(palette.begin() + static_cast<std::ptrdiff_t>(3 * (entry + 1)), 3,
                palette.begin() + static_cast<std::ptrdiff_t>(3 * entry));
  }
  if (step >= 0) {
    // The pixels can be read back only once the window is shown.
    XEvent event;
    do XNextEvent(x, &event);
    while (event.type != Expose);
  }

  constexpr long kFrame = 1'000'000'000 / 70;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::array<std::uint32_t, 256> shown{};
  bool drawn = false, busy = false;  // busy: the server may still read the image
  Events events;
  // With --seams the colours cycle as vulqa cycles them, at its pace: one
  // step per 120 us of the clock (vulqa's machine tests for a key every 120 us
  // of its time, and runs on the wall clock), so that each frame changes the
  // entries, and redraws the rows, that vulqa's frame at that moment does.
  // Each step copies entry s + 1 to entry s (entry 0 after 255), and after
  // 255 entry 1 to 254, s running 1 to 255 and again. Without it the whole
  // table turns by one entry a frame, as the floor always did.
  const bool paced = seams && !still && step < 0;
  constexpr long kStepNanoseconds = 120'000;
  const timespec start = next;
  long steps_taken = 0;
  int step_index = 1;
  auto copy_entry = [&](int from, int to) {
    std::copy_n(palette.begin() + 3 * (from & 0xFF), 3, palette.begin() + 3 * (to & 0xFF));
  };
  for (int shift = 0;; shift += still || step >= 0 || paced ? 0 : 1) {
    if (paced) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long due = ((now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec)) / kStepNanoseconds;
      for (; steps_taken < due; ++steps_taken) {
        copy_entry(step_index + 1, step_index);
        if (step_index == 255) {
          copy_entry(1, 254);
          step_index = 0;
        }
        ++step_index;
      }
    }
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
    auto line = [&](int y) { return bits + static_cast<std::size_t>(y) * pitch; };
    auto mark = [&](int y0, int y1) {
      top = std::min(top, y0);
      bottom = std::max(bottom, y1);
    };
    if (!seams) {
      for (std::size_t r = 0; r < 200; ++r) {
        if (!Meet(used[r], changed)) continue;
        const int y0 = first[r], y1 = first[r + 1];
        Widen(pixels.data() + r * 320, rgb, line(y0), wide);
        for (int y = y0 + 1; y < y1; ++y) std::memcpy(line(y), line(y0), 4u * static_cast<unsigned>(width));
        mark(y0, y1);
      }
    } else {
      // Top to bottom, each source row through the colours once, into one of
      // two rows at the source's width (the seam below needs it and the next):
      // widened into its first window row, copied into the rest, and the seam
      // above it blended at the source's width and widened.
      std::array<std::array<std::uint32_t, 320>, 2> coloured;
      std::array<int, 2> coloured_row = {-1, -1};
      auto colours_of = [&](int r) {
        std::array<std::uint32_t, 320>& row = coloured[static_cast<std::size_t>(r & 1)];
        if (coloured_row[static_cast<std::size_t>(r & 1)] != r) {
          coloured_row[static_cast<std::size_t>(r & 1)] = r;
          const std::uint8_t* in = pixels.data() + static_cast<std::size_t>(r) * 320;
          for (std::size_t i = 0; i < 320; ++i) row[i] = rgb[in[i]];
        }
        return row.data();
      };
      bool above = false;  // whether the row above was redrawn
      for (int r = 0; r < 200; ++r) {
        const std::size_t n = static_cast<std::size_t>(r);
        const bool redraw = Meet(used[n], changed);
        if (redraw) {
          const int y0 = pure_begin[n], y1 = pure_end[n];
          WidenColours(colours_of(r), line(y0), wide);
          for (int y = y0 + 1; y < y1; ++y) std::memcpy(line(y), line(y0), 4u * static_cast<unsigned>(width));
          mark(y0, y1);
        }
        if (r > 0 && seam_above[n] >= 0 && (redraw || above)) {
          std::array<std::uint32_t, 320> blended;
          BlendRow(colours_of(r - 1), colours_of(r), seam_weight[n], blended.data(), 320);
          WidenColours(blended.data(), line(seam_above[n]), wide);
          mark(seam_above[n], seam_above[n] + 1);
        }
        above = redraw;
      }
    }
    if (top < bottom) {
      XShmPutImage(x, window, gc, image, 0, top, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(bottom - top),
                   True);
      XFlush(x);
      busy = true;
    }
    if (step >= 0) {
      // Read after the put on the same connection: the server has drawn it.
      const auto hash = bench::WindowHash(x, window);
      if (!hash) {
        std::fprintf(stderr, "floor_xshm: cannot read the window back\n");
        return 1;
      }
      const std::string what = step == 0 ? "still" : "step " + std::to_string(step);
      std::printf("%s %s %016llx\n", hash->first.c_str(), what.c_str(), static_cast<unsigned long long>(hash->second));
      break;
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
  XFreeGC(x, gc);
  XShmDetach(x, &shm);
  XSync(x, False);
  shmdt(shm.shmaddr);
  image->data = nullptr;  // not Xlib's to free
  XDestroyImage(image);
  XCloseDisplay(x);
  return 0;
}

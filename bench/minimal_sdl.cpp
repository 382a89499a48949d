// The least an SDL2 program does to show a turning 256-colour picture: it
// draws into the window's own surface (which SDL puts on an X11 screen with
// MIT-SHM) only the source rows whose colours changed, each through the
// palette and widened once, the window rows that repeat it copied from it,
// and hands SDL just that band; then it sleeps to the next frame's time, 70
// times a second, and takes the events that came meanwhile. No renderer, no
// texture, no clear, no stretch of the whole window. The window benchmark
// measures it beside vulqa, as the yardstick for what SDL itself costs.
//
// minimal_sdl [--still]: shows build/vulqa.v (or a grey ramp without one)
// from the current folder in a window titled "vulqa-minimal" of the largest
// whole multiple of 640 x 480 that fits the desktop, as vulqa's window; with
// --still it draws once and then only waits. Any key or closing ends it.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/sample.h"

int main(int argc, char** argv) {
  const bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
  bench::Sample sample = bench::SampleHereOrRamp("minimal_sdl");
  std::array<std::uint8_t, 768>& palette = sample.palette;
  const std::vector<std::uint8_t>& pixels = sample.pixels;

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "minimal_sdl: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Rect desktop{0, 0, 640, 480};
  SDL_GetDisplayUsableBounds(0, &desktop);
  const int multiple = std::max(1, std::min(desktop.w / 640, desktop.h / 480));
  const int width = 640 * multiple, height = 480 * multiple;
  SDL_Window* window =
      SDL_CreateWindow("vulqa-minimal", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, 0);
  SDL_Surface* surface = window != nullptr ? SDL_GetWindowSurface(window) : nullptr;
  if (surface == nullptr || surface->format->BytesPerPixel != 4 || surface->w != width || surface->h != height) {
    std::fprintf(stderr, "minimal_sdl: %s\n", surface == nullptr ? SDL_GetError() : "no 32-bit window surface of the size asked");
    return 1;
  }

  // The window rows each source row covers: [first[r], first[r + 1]), nearest neighbour.
  std::array<int, 201> first{};
  for (int r = 0; r <= 200; ++r) first[static_cast<std::size_t>(r)] = (r * height + 199) / 200;
  std::array<std::array<std::uint64_t, 4>, 200> used{};
  for (std::size_t r = 0; r < 200; ++r) {
    for (std::size_t i = 0; i < 320; ++i) {
      const unsigned c = pixels[r * 320 + i];
      used[r][c / 64] |= std::uint64_t{1} << (c % 64);
    }
  }
  const int wide = width / 320;
  const std::size_t pitch = static_cast<std::size_t>(surface->pitch) / 4;
  std::array<std::uint32_t, 256> shown{};
  bool drawn = false;
  const Uint64 ticks = SDL_GetPerformanceFrequency();
  Uint64 next = SDL_GetPerformanceCounter();
  int shift = 0;
  for (bool running = true, expose = false; running;) {
    std::array<std::uint32_t, 256> rgb{};
    std::array<std::uint64_t, 4> changed{};
    for (int i = 0; i < 256; ++i) {
      const int e = i == 0 ? 0 : 1 + (i - 1 + shift) % 255;  // entry 0 stays, the others turn
      auto eight = [](int v) { return static_cast<Uint8>(((v & 63) * 255 + 31) / 63); };
      const std::size_t n = static_cast<std::size_t>(i);
      rgb[n] = SDL_MapRGB(surface->format, eight(palette[3 * e]), eight(palette[3 * e + 1]), eight(palette[3 * e + 2]));
      if (!drawn || expose || rgb[n] != shown[n]) changed[n / 64] |= std::uint64_t{1} << (n % 64);
    }
    shown = rgb;
    drawn = true;
    expose = false;
    int top = height, bottom = 0;
    std::uint32_t* const bits = static_cast<std::uint32_t*>(surface->pixels);
    for (std::size_t r = 0; r < 200; ++r) {
      if (((used[r][0] & changed[0]) | (used[r][1] & changed[1]) | (used[r][2] & changed[2]) |
           (used[r][3] & changed[3])) == 0) {
        continue;
      }
      const int y0 = first[r], y1 = first[r + 1];
      std::uint32_t* out = bits + static_cast<std::size_t>(y0) * pitch;
      const std::uint8_t* in = pixels.data() + r * 320;
      for (int i = 0; i < 320; ++i) std::fill_n(out + i * wide, wide, rgb[in[i]]);
      for (int y = y0 + 1; y < y1; ++y) std::memcpy(bits + static_cast<std::size_t>(y) * pitch, out, 4u * static_cast<unsigned>(width));
      top = std::min(top, y0);
      bottom = std::max(bottom, y1);
    }
    if (top < bottom) {
      const SDL_Rect band{0, top, width, bottom - top};
      SDL_UpdateWindowSurfaceRects(window, &band, 1);
    }
    if (!still) ++shift;

    SDL_Event event;
    auto take = [&] {
      if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) running = false;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) expose = true;
    };
    if (still) {
      while (running && !expose && SDL_WaitEvent(&event)) take();
      continue;
    }
    // One wake a frame: sleep to the frame's time, then take what came.
    next += ticks / 70;
    const Uint64 now = SDL_GetPerformanceCounter();
    if (now < next) SDL_Delay(static_cast<Uint32>((next - now) * 1000 / ticks));
    if (SDL_GetPerformanceCounter() > next + ticks) next = SDL_GetPerformanceCounter();  // after a stall, afresh
    while (SDL_PollEvent(&event)) take();
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

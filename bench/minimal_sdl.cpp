// The least a program can do to show a turning 256-colour picture with SDL2:
// each frame the 64000 pixels through the palette, a texture update and a
// present, 70 times a second, through SDL's software renderer drawing into the
// window's own pixels. The window benchmark measures it beside vulqa, as the
// yardstick for what the presenter itself costs.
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

int main(int argc, char** argv) {
  const bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
  std::array<std::uint8_t, 768> palette{};
  std::vector<std::uint8_t> pixels(64000);
  if (std::FILE* file = std::fopen("vulqa.v", "rb")) {
    const bool whole = std::fread(palette.data(), 1, palette.size(), file) == palette.size() &&
                       std::fread(pixels.data(), 1, pixels.size(), file) == pixels.size();
    std::fclose(file);
    if (!whole) std::fprintf(stderr, "minimal_sdl: vulqa.v is short\n");
  } else {
    for (int i = 0; i < 256; ++i) palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<std::uint8_t>(i / 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 320);
  }

  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "minimal_sdl: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Rect desktop{0, 0, 640, 480};
  SDL_GetDisplayUsableBounds(0, &desktop);
  const int multiple = std::max(1, std::min(desktop.w / 640, desktop.h / 480));
  SDL_Window* window = SDL_CreateWindow("vulqa-minimal", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        640 * multiple, 480 * multiple, 0);
  SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
  SDL_Texture* texture =
      renderer != nullptr
          ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200)
          : nullptr;
  if (texture == nullptr) {
    std::fprintf(stderr, "minimal_sdl: %s\n", SDL_GetError());
    return 1;
  }

  std::vector<std::uint32_t> frame(64000);
  const Uint64 ticks = SDL_GetPerformanceFrequency();
  Uint64 next = SDL_GetPerformanceCounter();
  int shift = 0;
  for (bool running = true; running;) {
    std::array<std::uint32_t, 256> rgb{};
    for (int i = 0; i < 256; ++i) {
      const int e = i == 0 ? 0 : 1 + (i - 1 + shift) % 255;  // entry 0 stays, the others turn
      auto eight = [](int v) { return static_cast<std::uint32_t>(((v & 63) * 255 + 31) / 63); };
      rgb[static_cast<std::size_t>(i)] =
          0xFF000000u | eight(palette[3 * e]) << 16 | eight(palette[3 * e + 1]) << 8 | eight(palette[3 * e + 2]);
    }
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = rgb[pixels[i]];
    SDL_UpdateTexture(texture, nullptr, frame.data(), 320 * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    ++shift;

    SDL_Event event;
    if (still) {
      while (SDL_WaitEvent(&event)) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) running = false;
        if (!running) break;
      }
      continue;
    }
    next += ticks / 70;
    for (;;) {
      while (SDL_PollEvent(&event)) {
        if (event.type == SDL_KEYDOWN || event.type == SDL_QUIT) running = false;
      }
      const Uint64 now = SDL_GetPerformanceCounter();
      if (!running || now >= next) break;
      SDL_WaitEventTimeout(nullptr, static_cast<int>((next - now) * 1000 / ticks) + 1);
    }
  }
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

// A window's pixels as the X server holds them, as one hash: what
// bench/window_shots prints for vulqa's window and bench/floor_xshm for its
// own, so that equal lines mean equal pixels.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace bench {

// FNV-1a over the window's colours (24 bits a pixel, row by row), with its
// size as "WIDTHxHEIGHT".
inline std::optional<std::pair<std::string, std::uint64_t>> WindowHash(Display* x, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(x, window, &attributes) == 0) return std::nullopt;
  XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  std::uint64_t hash = 1469598103934665603ull;
  for (int y = 0; y < image->height; ++y) {
    for (int x0 = 0; x0 < image->width; ++x0) {
      const unsigned long pixel = XGetPixel(image, x0, y) & 0xFFFFFFul;
      for (int byte = 0; byte < 3; ++byte) {
        hash = (hash ^ ((pixel >> (8 * byte)) & 0xFF)) * 1099511628211ull;
      }
    }
  }
  const std::string size = std::to_string(image->width) + "x" + std::to_string(image->height);
  XDestroyImage(image);
  return std::make_pair(size, hash);
}

}  // namespace bench

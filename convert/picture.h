// The picture file in memory, and the exact conversions between it and an
// indexed image: palette intensities 0..63 against 8-bit components.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/vga.h"

namespace vulqa::convert {

inline constexpr std::size_t kPaletteBytes = 768;
inline constexpr std::size_t kPixelBytes = FrameBufferSize;
inline constexpr std::size_t kPictureBytes = kPaletteBytes + kPixelBytes;

struct Picture {
  std::array<std::uint8_t, kPaletteBytes> palette{};  // red, green, blue for entries 0..255, as the file holds them
  std::array<std::uint8_t, kPixelBytes> pixels{};     // 200 rows of 320 colour indices, top row first
};

// An 8-bit component as a colour-table intensity, rounded to nearest.
constexpr std::uint8_t Intensity6(std::uint8_t c8) { return static_cast<std::uint8_t>((c8 * 63 + 127) / 255); }

struct Rgb8 {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// An image of colour indices with its palette (up to 256 entries).
struct IndexedImage {
  int width = 0, height = 0;
  std::vector<Rgb8> palette;
  std::vector<std::uint8_t> indices;  // width * height, top row first
  std::vector<std::uint8_t> alpha;    // the opacity of the first entries (a PNG's tRNS); the rest are opaque
};

// The picture file's bytes as a picture. `name` is the file, for messages;
// `warning` receives a note when bytes past the picture were left out.
Picture PictureFromBytes(std::span<const std::uint8_t> bytes, const std::string& name, std::string& warning);
std::vector<std::uint8_t> PictureBytes(const Picture& picture);

// An indexed image of 320 x 200 as a picture, every index and palette entry kept.
Picture PictureFromIndexed(const IndexedImage& image, const std::string& name);
// The picture as an indexed image with all 256 entries, so that it comes back
// byte for byte. Palette bytes above 63 are shown by the adapter modulo 64;
// they are written so, and `warning` says so.
IndexedImage IndexedFromPicture(const Picture& picture, std::string& warning);

// What the adapter shows at a moment: the colour table and the frame buffer,
// scaled to width x height as every host scales it (ScaleIndices: the indices stay the file's).
IndexedImage IndexedFromScreen(const ColourTable& colours, std::span<const std::uint8_t, kPixelBytes> pixels,
                               int width, int height);

}  // namespace vulqa::convert

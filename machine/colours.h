// The adapter's colours as a screen shows them, and the shape it shows them
// in: one conversion of the colour table to 8-bit RGB (as 32-bit pixels and
// as palette bytes) and one fit, 4:3 for the picture on a screen or any shape
// for an image in the picture, for every host and the converter (the web
// page's script places its canvas by it too, through the page's module). The
// frame at another size is vga.h's ScaleIndices.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vulqa {

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;  // 0..63
  friend bool operator==(const Colour&, const Colour&) = default;
};

using ColourTable = std::array<Colour, 256>;

// The colour table's 6-bit intensity as an 8-bit one, rounded to nearest.
constexpr std::uint8_t Intensity8(std::uint8_t v6) { return static_cast<std::uint8_t>((v6 * 255 + 31) / 63); }

// The colour table as 32-bit pixels 0xFFRRGGBB. Its components, taken apart,
// are the 8-bit RGB every screen and every file shows.
std::array<std::uint32_t, 256> ColourTableRgb32(const ColourTable& colours);
constexpr std::uint8_t Red8(std::uint32_t rgb) { return static_cast<std::uint8_t>(rgb >> 16); }
constexpr std::uint8_t Green8(std::uint32_t rgb) { return static_cast<std::uint8_t>(rgb >> 8); }
constexpr std::uint8_t Blue8(std::uint32_t rgb) { return static_cast<std::uint8_t>(rgb); }
// The same colours as 8-bit red, green and blue of each entry in turn: the
// layout of a PNG's palette chunk, a GIF's colour map and packed RGB pixels.
std::array<std::uint8_t, 768> ColourTableRgb24(const ColourTable& colours);

// Colour indices through a table of 32-bit pixels, into `out` (as many as `indices`).
void IndicesToRgb32(std::span<const std::uint8_t> indices, const std::array<std::uint32_t, 256>& rgb,
                    std::uint32_t* out);

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// The largest area of shape `shape_width` : `shape_height` inside `width` x
// `height` units of `unit_width` x `unit_height` (any measure: their shape is
// what counts), centred, each side rounded to the nearest unit (halves up).
ScreenRect FitArea(int width, int height, int unit_width, int unit_height, int shape_width, int shape_height);

// Where a VGA monitor's 4:3 picture goes on a window of pixels, on a terminal
// of half cells or in an image a terminal shows.
inline ScreenRect FourByThreeArea(int width, int height, int unit_width = 1, int unit_height = 1) {
  return FitArea(width, height, unit_width, unit_height, 4, 3);
}

}  // namespace vulqa

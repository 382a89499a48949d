// The picture's way onto a window: a scaler that fills the 4:3 area (see
// FourByThreeArea) from the 320 x 200 frame buffer with sharp pixels. Each of the 200 rows is 1.2 times as tall as a column is wide, as on
// the monitor, and every row and column gets the same size on screen: the
// picture is blown up by whole numbers first (nearest) and then brought to
// the area's size by linear interpolation, so only the seams between pixels
// are ever blended, and each by at most one screen pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "machine/colours.h"

namespace vulqa {

// The pixel of one screen row or column: source `first`, blended with source
// `first + 1` by `weight` / 256 (0 where it is one source pixel only).
struct ScaleTap {
  std::uint16_t first = 0;
  std::uint16_t weight = 0;
};
// The taps of `screen` pixels showing `source` pixels.
std::vector<ScaleTap> ScaleTaps(int source, int screen);

// Blends two pixels of four 8-bit channels (any order) by weight / 256.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  const std::uint32_t keep = 256 - weight;
  const std::uint32_t low = (((a & 0x00FF00FFu) * keep + (b & 0x00FF00FFu) * weight) >> 8) & 0x00FF00FFu;
  const std::uint32_t high = (((a >> 8) & 0x00FF00FFu) * keep + ((b >> 8) & 0x00FF00FFu) * weight) & 0xFF00FF00u;
  return low | high;
}

// Draws the 320 x 200 `pixels` through `colours` (pixel values already in the
// target's format) into `area` of a 32-bit target whose rows are `pitch`
// pixels apart. Reuses its taps and row buffers from one frame to the next.
class PictureScaler {
 public:
  void Draw(std::span<const std::uint8_t> pixels, const std::uint32_t* colours, std::uint32_t* target,
            std::size_t pitch, ScreenRect area);

 private:
  const std::uint32_t* Row(int source_row);
  void Layout(ScreenRect area);

  ScreenRect area_{};
  std::vector<ScaleTap> columns_, rows_;
  // The two source rows last widened to the area's width; the screen rows
  // visit source rows in order, so two are all a blend ever needs.
  std::vector<std::uint32_t> widened_[2];
  int widened_row_[2] = {-1, -1};
  int oldest_ = 0;
  const std::uint8_t* pixels_ = nullptr;
  const std::uint32_t* colours_ = nullptr;
};

}  // namespace vulqa

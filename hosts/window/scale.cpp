#include "hosts/window/scale.h"

#include <algorithm>
#include <cstring>

namespace vulqa {

namespace {
constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 200;
}  // namespace

std::vector<ScaleTap> ScaleTaps(int source, int screen) {
  std::vector<ScaleTap> taps(static_cast<std::size_t>(std::max(screen, 0)));
  if (source <= 0 || screen <= 0) return taps;
  // The whole-number blow-up: the smallest that is at least the screen size.
  const std::int64_t factor = std::max<std::int64_t>(1, (screen + source - 1) / source);
  const std::int64_t big = source * factor;
  for (int i = 0; i < screen; ++i) {
    // The centre of screen pixel i in the blown-up picture, less half a pixel:
    // (2i + 1) * big / (2 * screen) - 1/2, kept as a fraction over 2 * screen.
    std::int64_t position = (2 * std::int64_t{i} + 1) * big - screen;
    position = std::max<std::int64_t>(position, 0);
    const std::int64_t whole = position / (2 * screen);
    const std::int64_t fraction = position % (2 * screen);
    const std::int64_t here = whole / factor;
    const std::int64_t next = std::min(whole + 1, big - 1) / factor;
    ScaleTap tap;
    tap.first = static_cast<std::uint16_t>(here);
    if (next != here) tap.weight = static_cast<std::uint16_t>((fraction * 256 + screen) / (2 * screen));
    if (tap.weight >= 256) {
      tap.first = static_cast<std::uint16_t>(next);
      tap.weight = 0;
    }
    taps[static_cast<std::size_t>(i)] = tap;
  }
  return taps;
}

void PictureScaler::Layout(ScreenRect area) {
  area_ = area;
  columns_ = ScaleTaps(kSourceWidth, area.width);
  rows_ = ScaleTaps(kSourceHeight, area.height);
  for (auto& row : widened_) row.assign(static_cast<std::size_t>(area.width), 0);
}

const std::uint32_t* PictureScaler::Row(int source_row) {
  // The row last used stays: a blend asks for its upper row, then its lower.
  for (int slot = 0; slot < 2; ++slot) {
    if (widened_row_[slot] == source_row) {
      oldest_ = slot ^ 1;
      return widened_[slot].data();
    }
  }
  const int slot = oldest_;
  oldest_ = slot ^ 1;
  widened_row_[slot] = source_row;
  std::uint32_t* out = widened_[slot].data();
  const std::uint8_t* in = pixels_ + static_cast<std::ptrdiff_t>(source_row) * kSourceWidth;
  for (std::size_t x = 0; x < columns_.size(); ++x) {
    const ScaleTap tap = columns_[x];
    const std::uint32_t a = colours_[in[tap.first]];
    out[x] = tap.weight == 0 ? a : Blend(a, colours_[in[tap.first + 1]], tap.weight);
  }
  return out;
}

void PictureScaler::Draw(std::span<const std::uint8_t> pixels, const std::uint32_t* colours, std::uint32_t* target,
                         std::size_t pitch, ScreenRect area) {
  if (area.width <= 0 || area.height <= 0 || pixels.size() < std::size_t{kSourceWidth} * kSourceHeight) return;
  if (!(area == area_)) Layout(area);
  pixels_ = pixels.data();
  colours_ = colours;
  widened_row_[0] = widened_row_[1] = -1;  // the colours or pixels may have changed since the last frame
  const std::size_t width = static_cast<std::size_t>(area.width);
  for (int y = 0; y < area.height; ++y) {
    std::uint32_t* out = target + static_cast<std::size_t>(area.y + y) * pitch + static_cast<std::size_t>(area.x);
    const ScaleTap tap = rows_[static_cast<std::size_t>(y)];
    const std::uint32_t* upper = Row(tap.first);
    if (tap.weight == 0) {
      std::memcpy(out, upper, width * sizeof *out);
      continue;
    }
    const std::uint32_t* lower = Row(tap.first + 1);
    for (std::size_t x = 0; x < width; ++x) out[x] = Blend(upper[x], lower[x], tap.weight);
  }
}

}  // namespace vulqa

#include "hosts/window/frame.h"

#include <algorithm>
#include <array>

namespace vulqa {

ScreenRect OpeningWindow(const ScreenRect& usable) {
  const int multiple = std::max(1, std::min(usable.width / kWindowBaseWidth, usable.height / kWindowBaseHeight));
  const int width = kWindowBaseWidth * multiple, height = kWindowBaseHeight * multiple;
  return ScreenRect{usable.x + (usable.width - width) / 2, usable.y + (usable.height - height) / 2, width, height};
}

WindowFrame::Drawn WindowFrame::Draw(const Vga& adapter, const AdapterChanges& changes, const WindowPixels& target,
                                     bool whole) {
  // Whether the picture of the last frame still stands in the pixels: not
  // when the last frame showed text, or was given up before it was drawn.
  const bool was_shown = std::exchange(was_shown_, false);
  const ScreenRect area = FourByThreeArea(target.width, target.height);
  const ScreenRect window{0, 0, target.width, target.height};
  whole = whole || last_area_ != area;
  if (whole) FillPixels(target.pixels, target.pitch, window, target.alpha);

  rects_.clear();
  const bool picture = adapter.Mode() == PictureMode;
  if (picture) {
    const std::array<std::uint32_t, 256> colours =
        ColoursAt(target.red_shift, target.green_shift, target.blue_shift, target.alpha, adapter.Colours());
    // Drawn whole, or over text, or over a frame given up, the scaler draws
    // every row; else the adapter tells it the rows with new pixels.
    const bool kept = !whole && was_shown;
    PictureScaler::Rows rows;
    if (kept) {
      for (int row = 0; row < PictureHeight; ++row) rows[static_cast<std::size_t>(row)] = changes.RowChanged(adapter, row);
    }
    const std::span<const ScreenRect> written =
        scaler_.Draw(adapter.FrameBuffer(), colours.data(), target.pixels, target.pitch, area, kept ? &rows : nullptr);
    if (!whole) rects_.assign(written.begin(), written.end());
  } else if (!whole) {
    // Text mode: the screen is cleared; its text is in the launching terminal.
    FillPixels(target.pixels, target.pitch, area, target.alpha);
    rects_.push_back(area);
  }
  if (whole) rects_.assign(1, window);
  last_area_ = area;
  picture_shown_ = picture;
  return Drawn{rects_, whole};
}

}  // namespace vulqa

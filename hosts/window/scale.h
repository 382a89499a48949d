// The picture's way onto a window: a scaler that fills the 4:3 area (see
// FourByThreeArea) from the 320 x 200 frame buffer with sharp pixels. Each of the 200 rows is 1.2 times as tall as a column is wide, as on
// the monitor, and every row and column gets the same size on screen: the
// picture is blown up by whole numbers first (nearest) and then brought to
// the area's size by linear interpolation, so only the seams between pixels
// are ever blended, and each by at most one screen pixel.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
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
  friend bool operator==(const ScaleTap&, const ScaleTap&) = default;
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
// Blend over whole rows: out[i] = Blend(upper[i], lower[i], weight), `count` pixels.
void BlendRows(const std::uint32_t* upper, const std::uint32_t* lower, std::uint32_t weight, std::uint32_t* out,
               std::size_t count);

// Draws the 320 x 200 frame buffer through a colour table (pixel values
// already in the target's format) into an area of a 32-bit target. Each
// source row is widened once, into the first screen row showing it, and the
// other screen rows showing it are copies of that one; only a seam row blends
// two. A source row goes through the colours once a frame: in the same pass
// as its widening, or, where a seam row blends it, on its own first (the
// seam needs it so), then widened from that. It remembers the colours it drew last and which
// colours each source row holds, so that the next frame can leave alone the
// rows whose pixels (as it is told) and colours are the same.
class PictureScaler {
 public:
  using Rows = std::bitset<200>;

  // Draws into `area` of `target`, whose rows are `pitch` pixels apart, and
  // returns the screen rows it wrote as rectangles of the target, top to
  // bottom. With `kept`, the target still holds the last frame drawn by this
  // scaler, and the source rows whose pixels changed since are those set in
  // it (the adapter says which: AdapterChanges::RowChanged); only the rows
  // that differ are drawn (none when nothing changed). Without it, and for a
  // new area, everything is drawn.
  std::span<const ScreenRect> Draw(std::span<const std::uint8_t> pixels, const std::uint32_t* colours,
                                   std::uint32_t* target, std::size_t pitch, ScreenRect area,
                                   const Rows* kept = nullptr);

 private:
  static constexpr int kRows = 200, kColumns = 320;
  void Layout(ScreenRect area);
  // Which source rows differ from the frame drawn last.
  void FindChanges(const std::uint8_t* pixels, const Rows* kept);
  // Source row `row` through the colours, once a frame.
  const std::uint32_t* Converted(const std::uint8_t* pixels, int row);
  // A row of 320 pixels spread over the area's width.
  void Widen(const std::uint32_t* in, std::uint32_t* out) const;
  // A row of 320 colour indices through the colours and spread over the
  // area's width, in one pass (the seam columns left to the caller).
  void WidenIndices(const std::uint8_t* in, std::uint32_t* out) const;

  ScreenRect area_{};
  std::vector<ScaleTap> rows_;
  std::vector<std::uint16_t> column_source_;  // the source column under each screen column
  struct SeamColumn {
    std::uint16_t x, first, weight;
  };
  std::vector<SeamColumn> seam_columns_;  // the screen columns that blend two
  int factor_ = 0;                        // the width as a whole multiple of 320 without seams, else 0
  std::bitset<kRows> seam_neighbour_;     // the source rows that a seam row blends

  // The last frame drawn: its colours, and for each source row the set of
  // colour indices in it, so that a colour change finds its rows.
  std::array<std::uint32_t, 256> colours_{}, drawn_colours_{};
  std::array<std::array<std::uint64_t, 4>, kRows> row_indices_{};
  std::bitset<kRows> stale_indices_;  // rows drawn whole since their colours were last found
  bool drawn_ = false;
  std::bitset<kRows> changed_;

  // The two source rows a seam needs, through the colours (the screen rows
  // visit the source rows in order), and their blend.
  std::array<std::uint32_t, kColumns> converted_[2] = {}, blended_{};
  int converted_row_[2] = {-1, -1};
  std::vector<ScreenRect> written_;
};

// The colour table as 32-bit pixels whose channels are whole bytes at these
// shifts, with `alpha` set: the adapter's shared conversion, each channel
// then moved to its place, for the window's pixels on either toolkit.
std::array<std::uint32_t, 256> ColoursAt(int red_shift, int green_shift, int blue_shift, std::uint32_t alpha,
                                         const ColourTable& table);
// Fills `rect` of 32-bit pixels, rows `pitch` apart, with one value.
void FillPixels(std::uint32_t* pixels, std::size_t pitch, const ScreenRect& rect, std::uint32_t value);

}  // namespace vulqa

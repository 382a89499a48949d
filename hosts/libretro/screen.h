// The emulated screen as a libretro core hands it over: 32-bit pixels
// 0x00RRGGBB (XRGB8888). The picture mode is its own 320 x 200 pixels, with
// any text the BIOS wrote over it in 8 x 8 cells; the text mode is the VGA's
// 720 x 400, 80 x 25 cells of 9 x 16. Both fill a 4:3 monitor.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/vga.h"

namespace vulqa {

inline constexpr int TextCellWidth = 9;
inline constexpr int TextCellHeight = 16;
inline constexpr int TextScreenWidth = TextCellWidth * TextScreen::kMaxColumns;  // 720
inline constexpr int TextScreenHeight = TextCellHeight * TextScreen::kRows;     // 400
// The cells of text over the picture.
inline constexpr int PictureCellSize = 8;

class ScreenImage {
 public:
  ScreenImage();

  // Draws what `adapter` shows; `status`, when not empty, stands on the
  // last row in black on light grey, over whatever the program left there
  // (cut to the row's width).
  void Draw(const Vga& adapter, std::string_view status = {});

  const std::uint32_t* Pixels() const { return pixels_.data(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Bytes from one row to the next.
  std::size_t Pitch() const { return static_cast<std::size_t>(width_) * sizeof(std::uint32_t); }

 private:
  void DrawPicture(const Vga& adapter);
  void DrawText(const TextScreen& text);
  void DrawCell(int column, int row, Cell cell, bool over_picture);
  void DrawStatus(const TextScreen& text, bool over_picture, std::string_view status);

  std::vector<std::uint32_t> pixels_;
  int width_ = PictureWidth;
  int height_ = PictureHeight;
};

// The colour of text attribute `index` (0..15): the adapter's sixteen text
// colours, black to white, as 0xFFRRGGBB.
std::uint32_t TextColour(int index);

}  // namespace vulqa

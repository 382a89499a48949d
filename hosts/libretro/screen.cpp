#include "hosts/libretro/screen.h"

#include <algorithm>
#include <array>

#include "hosts/libretro/font.h"
#include "machine/colours.h"

namespace vulqa {

namespace {

// The VGA's cursor after a mode set: scan lines 13 and 14 of the 16 in a cell.
constexpr int kCursorTop = 13, kCursorBottom = 14;
constexpr std::uint8_t kStatusAttribute = 0x70;

const std::array<std::uint32_t, 256>& TextColours() {
  // The first sixteen entries of the adapter's default colour table are the
  // text colours.
  static const std::array<std::uint32_t, 256> colours = ColourTableRgb32(Vga::DefaultPalette());
  return colours;
}

// A row of a glyph as the cell shows it: 8 x 16 in text mode; over the
// picture, 8 x 8 with each pair of rows joined so that no stroke is lost.
std::uint8_t GlyphRow(std::uint8_t character, int row, bool over_picture) {
  const auto& glyph = TextFont[character];
  if (!over_picture) return glyph[static_cast<std::size_t>(row)];
  return static_cast<std::uint8_t>(glyph[static_cast<std::size_t>(2 * row)] | glyph[static_cast<std::size_t>(2 * row + 1)]);
}

}  // namespace

std::uint32_t TextColour(int index) { return TextColours()[static_cast<std::size_t>(index & 0x0F)]; }

ScreenImage::ScreenImage() : pixels_(static_cast<std::size_t>(TextScreenWidth) * TextScreenHeight) {}

void ScreenImage::Draw(const Vga& adapter, std::string_view status) {
  const bool picture = adapter.Mode() == PictureMode;
  if (picture) {
    width_ = PictureWidth;
    height_ = PictureHeight;
    DrawPicture(adapter);
  } else {
    width_ = TextScreenWidth;
    height_ = TextScreenHeight;
  }
  DrawText(adapter.Text());
  if (!status.empty()) DrawStatus(adapter.Text(), picture, status);
  // Only the colour matters to the front end; the top byte is left clear.
  for (int i = 0; i < width_ * height_; ++i) pixels_[static_cast<std::size_t>(i)] &= 0x00FFFFFFu;
}

void ScreenImage::DrawPicture(const Vga& adapter) {
  IndicesToRgb32(adapter.FrameBuffer(), ColourTableRgb32(adapter.Colours()), pixels_.data());
}

void ScreenImage::DrawText(const TextScreen& text) {
  const bool over_picture = width_ == PictureWidth;
  for (int row = 0; row < text.Rows(); ++row) {
    for (int column = 0; column < text.Columns(); ++column) {
      const Cell& cell = text.At(column, row);
      // Over the picture only the cells the BIOS wrote show.
      if (over_picture && cell.character == 0) continue;
      DrawCell(column, row, cell, over_picture);
    }
  }
  if (!over_picture && text.CursorRow() < text.Rows() && text.CursorColumn() < text.Columns()) {
    const std::uint32_t colour = TextColour(text.At(text.CursorColumn(), text.CursorRow()).attribute);
    for (int y = kCursorTop; y <= kCursorBottom; ++y) {
      std::uint32_t* line = &pixels_[static_cast<std::size_t>((text.CursorRow() * TextCellHeight + y) * width_ +
                                                              text.CursorColumn() * TextCellWidth)];
      std::fill(line, line + GlyphWidth, colour);
    }
  }
}

void ScreenImage::DrawCell(int column, int row, Cell cell, bool over_picture) {
  const int cell_width = over_picture ? PictureCellSize : TextCellWidth;
  const int cell_height = over_picture ? PictureCellSize : TextCellHeight;
  const std::uint32_t foreground = TextColour(cell.attribute & 0x0F);
  // Bit 7 is blinking, not a bright background: the background has eight colours.
  const std::uint32_t background = TextColour(cell.attribute >> 4 & 0x07);
  // The line-drawing characters reach into the ninth column so that their
  // lines join; every other character has it blank.
  const bool joins = cell.character >= 0xC0 && cell.character <= 0xDF;
  for (int y = 0; y < cell_height; ++y) {
    const std::uint8_t bits = GlyphRow(cell.character, y, over_picture);
    std::uint32_t* line =
        &pixels_[static_cast<std::size_t>((row * cell_height + y) * width_ + column * cell_width)];
    for (int x = 0; x < GlyphWidth; ++x) line[x] = (bits & (0x80 >> x)) != 0 ? foreground : background;
    if (cell_width > GlyphWidth) line[GlyphWidth] = joins && (bits & 1) != 0 ? foreground : background;
  }
}

void ScreenImage::DrawStatus(const TextScreen& text, bool over_picture, std::string_view status) {
  const int row = text.Rows() - 1;
  for (int column = 0; column < text.Columns(); ++column) {
    const auto character =
        static_cast<std::uint8_t>(static_cast<std::size_t>(column) < status.size() ? status[static_cast<std::size_t>(column)] : ' ');
    DrawCell(column, row, Cell{character, kStatusAttribute}, over_picture);
  }
}

}  // namespace vulqa

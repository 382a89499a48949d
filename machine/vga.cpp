#include "machine/vga.h"

#include <algorithm>
#include <cmath>

namespace vulqa {

std::vector<std::uint8_t> ScaleIndices(std::span<const std::uint8_t, FrameBufferSize> pixels, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t w = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> out(w * static_cast<std::size_t>(height));
  // The centre of pixel x lies at (x + 1/2) / width of the picture's width.
  const auto source = [](int at, int size, int source_size) {
    return static_cast<int>((2 * std::int64_t{at} + 1) * source_size / (2 * std::int64_t{size}));
  };
  std::vector<int> source_x(w);
  for (int x = 0; x < width; ++x) source_x[static_cast<std::size_t>(x)] = source(x, width, PictureWidth);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * w;
    const int sy = source(y, height, PictureHeight);
    // Enlarged, most rows repeat the one above: copied whole.
    if (y > 0 && sy == source(y - 1, height, PictureHeight)) {
      std::copy_n(row - w, w, row);
      continue;
    }
    const std::uint8_t* line = pixels.data() + static_cast<std::size_t>(sy) * PictureWidth;
    for (std::size_t x = 0; x < w; ++x) row[x] = line[source_x[x]];
  }
  return out;
}

void TextScreen::Reset(int columns, Cell blank) {
  columns_ = std::clamp(columns, 1, kMaxColumns);
  blank_ = blank;
  cells_.fill(blank);
  cursor_column_ = 0;
  cursor_row_ = 0;
}

void TextScreen::LineFeed() {
  if (cursor_row_ + 1 < kRows) {
    ++cursor_row_;
    return;
  }
  // At the bottom the whole screen moves up one row and a blank row appears.
  std::copy(cells_.begin() + kMaxColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kMaxColumns, cells_.end(), blank_);
}

void TextScreen::Put(std::uint8_t character, std::uint8_t attribute) {
  switch (character) {
    case '\r':
      cursor_column_ = 0;
      return;
    case '\n':
      LineFeed();
      return;
    case '\b':
      if (cursor_column_ > 0) --cursor_column_;
      return;
    case '\a':
      return;
    default:
      break;
  }
  cells_[static_cast<std::size_t>(cursor_row_ * kMaxColumns + cursor_column_)] = Cell{character, attribute};
  if (++cursor_column_ == columns_) {
    cursor_column_ = 0;
    LineFeed();
  }
}

std::string TextScreen::RowText(int row) const {
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    const std::uint8_t c = At(column, row).character;
    text.push_back(c == 0 ? ' ' : static_cast<char>(c));
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

namespace {

ColourTable MakeDefaultPalette() {
  ColourTable table{};
  // The sixteen text colours first: black, blue, green, cyan, red, magenta,
  // brown, light grey, then their bright forms.
  static constexpr Colour kText[16] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  std::copy(std::begin(kText), std::end(kText), table.begin());
  // Then a grey ramp from black to white.
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint8_t>((i * 63 + 7) / 15);
    table[static_cast<std::size_t>(16 + i)] = Colour{v, v, v};
  }
  // Then nine rings of 24 hues: three brightnesses, each strong, pale and paler.
  static constexpr double kValue[3] = {63, 28, 16};
  static constexpr double kSaturation[3] = {1.0, 0.5, 0.28};
  std::size_t entry = 32;
  for (double value : kValue) {
    for (double saturation : kSaturation) {
      for (int hue = 0; hue < 24; ++hue) {
        const double h = hue / 4.0;  // six sectors of four hues
        const int sector = static_cast<int>(h);
        const double f = h - sector;
        const double p = value * (1 - saturation);
        const double q = value * (1 - saturation * f);
        const double t = value * (1 - saturation * (1 - f));
        double r = 0, g = 0, b = 0;
        switch (sector) {
          case 0: r = value, g = t, b = p; break;
          case 1: r = q, g = value, b = p; break;
          case 2: r = p, g = value, b = t; break;
          case 3: r = p, g = q, b = value; break;
          case 4: r = t, g = p, b = value; break;
          default: r = value, g = p, b = q; break;
        }
        table[entry++] = Colour{static_cast<std::uint8_t>(std::lround(r)), static_cast<std::uint8_t>(std::lround(g)),
                                static_cast<std::uint8_t>(std::lround(b))};
      }
    }
  }
  // The last eight entries stay black.
  return table;
}

}  // namespace

const ColourTable& Vga::DefaultPalette() {
  static const ColourTable table = MakeDefaultPalette();
  return table;
}

Vga::Vga() { SetMode(ColourTextMode); }

void Vga::SetMode(std::uint8_t mode, std::uint8_t attribute) {
  mode_ = mode;
  ++mode_generation_;
  ++text_generation_;
  if (mode == PictureMode) {
    RowsForWriting(0, PictureHeight);
    frame_buffer_.fill(0);
    dac_ = DefaultPalette();
    read_index_ = write_index_ = 0;
    read_component_ = write_component_ = 0;
    ++dac_generation_;
    // The BIOS draws text over the picture in 40 columns of 8 x 8 cells.
    text_.Reset(40, Cell{0, attribute});
  } else {
    text_.Reset(80, Cell{' ', attribute});
  }
}

void ConvertToRgb32(const Vga& vga, std::span<std::uint32_t, FrameBufferSize> out) {
  IndicesToRgb32(vga.FrameBuffer(), ColourTableRgb32(vga.Colours()), out.data());
}

}  // namespace vulqa

// Just enough of a terminal for what the terminal renderer sends, and the
// colour each half cell should show worked out the plain way: the average of
// the pixels under it. The renderer's unit test and its fuzz target play the
// renderer's bytes into it and compare.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/half_blocks.h"
#include "machine/vga.h"

namespace vulqa::testing {

inline constexpr std::int64_t kDefault = -1;  // the terminal's own colour
inline constexpr std::int64_t kUnset = -2;    // never written
inline constexpr std::int64_t kFontsOwn = -3;  // as the font draws it: unsure

// The colour of an entry 16..255 of the 256-colour set, as xterm defines
// it: the 6 x 6 x 6 cube of the levels 0, 95, 135, 175, 215 and 255 (red
// the slowest), then a grey ramp of 24 steps, 8, 18, ... 238.
inline std::int64_t SetColour(int index) {
  constexpr std::int64_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const std::int64_t v = 8 + 10 * (index - 232);
    return v << 16 | v << 8 | v;
  }
  const int i = index - 16;
  return kLevels[i / 36] << 16 | kLevels[i / 6 % 6] << 8 | kLevels[i % 6];
}

// The entry of that set nearest to `rgb`, by a plain search of all 240: the
// least sum of squared differences. Of entries equally near, a cube entry
// goes before a grey, and within the cube or the ramp the later one wins.
inline int NearestOfTheSet(std::int64_t rgb) {
  const auto channel = [](std::int64_t c, int shift) { return c >> shift & 0xFF; };
  int best = -1;
  std::int64_t best_distance = 0;
  for (int index = 16; index < 256; ++index) {
    const std::int64_t entry = SetColour(index);
    std::int64_t distance = 0;
    for (int shift : {16, 8, 0}) {
      const std::int64_t d = channel(rgb, shift) - channel(entry, shift);
      distance += d * d;
    }
    const bool grey_after_cube = index >= 232 && best < 232;
    if (best < 0 || distance < best_distance || (distance == best_distance && !grey_after_cube)) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

// Cursor positions, cursor forward, colours, erase to the end of the row, the
// cursor and synchronized-output modes, ASCII and the three block characters.
// Anything else is a problem: Feed stops at the first and Problem() says what.
// It may model only the cells from (left, top) of a larger terminal, in which
// every write must land; coordinates are the whole terminal's.
class ModelTerminal {
 public:
  struct Cell {
    std::string glyph;
    std::int64_t fg = kUnset, bg = kUnset;
  };

  ModelTerminal(int columns, int rows, TerminalColours colours, int left = 0, int top = 0)
      : columns_(columns), rows_(rows), left_(left), top_(top), colours_(colours),
        cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

  // False once anything the renderer sent was not what a terminal takes.
  bool Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && problem_.empty()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return Problem("only CSI sequences are expected");
        std::size_t j = i + 2;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E)) ++j;
        if (j >= bytes.size()) return Problem("a sequence cut off");
        Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (c >= 0x80) {
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + length > bytes.size()) return Problem("a character cut off");
        Put(std::string(bytes.substr(i, length)));
        i += length;
      } else {
        if (c < 0x20) return Problem("a control character");
        Put(std::string(1, static_cast<char>(c)));
        ++i;
      }
    }
    return problem_.empty();
  }
  const std::string& Problem() const { return problem_; }

  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }

  // The colour of a half cell as it looks, kDefault for text, kUnset if never
  // drawn, kFontsOwn where the font decides.
  std::int64_t Half(int column, int half_row) const {
    const Cell& cell = At(column, half_row / 2);
    const bool top = half_row % 2 == 0;
    if (cell.glyph == "\xe2\x96\x80") return top ? cell.fg : cell.bg;
    if (cell.glyph == "\xe2\x96\x84") return top ? cell.bg : cell.fg;
    // Many fonts draw the full block short of the cell's last row of pixels,
    // which then shows the background: sure only where the two are one colour.
    if (cell.glyph == "\xe2\x96\x88") return cell.fg == cell.bg ? cell.fg : kFontsOwn;
    if (cell.glyph == " ") return cell.bg;
    return cell.glyph.empty() ? kUnset : kDefault;
  }

  int glyphs_written = 0;
  bool cursor_visible = true;
  int sync_depth = 0;
  int cursor_column = 0, cursor_row = 0;

 private:
  bool Problem(std::string what) {
    if (problem_.empty()) problem_ = std::move(what);
    return false;
  }

  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - top_) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - left_);
  }

  void Put(const std::string& glyph) {
    if (cursor_column >= left_ + columns_) return void(Problem("a write past the right edge"));
    if (cursor_column < left_) return void(Problem("a write left of the cells drawn"));
    if (cursor_row >= top_ + rows_) return void(Problem("a write below the bottom row"));
    if (cursor_row < top_) return void(Problem("a write above the cells drawn"));
    Cell& cell = cells_[Index(cursor_column, cursor_row)];
    cell = Cell{glyph, fg_, bg_};
    ++cursor_column;
    ++glyphs_written;
  }

  // The parameters of one sequence; the renderer never sends more than a few.
  struct Params {
    std::array<int, 16> values{};
    std::size_t count = 0;
    bool Push(int v) { return count < values.size() ? (values[count++] = v, true) : false; }
    std::size_t size() const { return count; }
    int operator[](std::size_t i) const { return values[i]; }
  };

  std::int64_t Colour(const Params& p, std::size_t& k) {
    if (k + 2 < p.size() && p[k + 1] == 2 && k + 4 < p.size()) {
      const std::int64_t rgb = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
      if (colours_ != TerminalColours::kTrueColour) Problem("a 24-bit colour on a 256-colour terminal");
      k += 4;
      return rgb;
    }
    if (k + 2 >= p.size() || p[k + 1] != 5) {
      Problem("a colour that is neither 38;2;r;g;b nor 38;5;n");
      return kUnset;
    }
    if (colours_ != TerminalColours::kPalette256) Problem("a 256-set colour on a 24-bit terminal");
    if (p[k + 2] < 16 || p[k + 2] > 255) Problem("an entry of the set outside 16..255");
    const std::int64_t rgb = SetColour(std::clamp(p[k + 2], 16, 255));
    k += 2;
    return rgb;
  }

  void Csi(std::string_view params, char final_byte) {
    if (!params.empty() && params[0] == '?') {
      if (final_byte != 'h' && final_byte != 'l') return void(Problem("a mode neither set nor reset"));
      const bool on = final_byte == 'h';
      if (params == "?25") cursor_visible = on;
      else if (params == "?2026") sync_depth += on ? 1 : -1;
      else Problem("unexpected mode " + std::string(params));
      return;
    }
    Params p;
    int n = 0;
    bool any = false;
    for (char c : params) {
      if (c == ';') {
        if (!p.Push(any ? n : 0)) return void(Problem("too many parameters"));
        n = 0;
        any = false;
      } else if (c >= '0' && c <= '9') {
        n = std::min(n * 10 + (c - '0'), 1'000'000);
        any = true;
      } else {
        return void(Problem("an unexpected parameter byte"));
      }
    }
    if (!p.Push(any ? n : 0)) return void(Problem("too many parameters"));
    switch (final_byte) {
      case 'H':
        cursor_row = std::max(p[0], 1) - 1;
        cursor_column = p.size() > 1 ? std::max(p[1], 1) - 1 : 0;
        break;
      case 'C':
        cursor_column += std::max(p[0], 1);
        break;
      case 'K':
        if (cursor_row >= top_ + rows_ || cursor_row < top_) return void(Problem("an erase outside the rows drawn"));
        for (int c = std::max(cursor_column, left_); c < left_ + columns_; ++c) {
          cells_[Index(c, cursor_row)] = Cell{" ", kDefault, kDefault};
        }
        break;
      case 'm':
        for (std::size_t k = 0; k < p.size(); ++k) {
          if (p[k] == 0) fg_ = bg_ = kDefault;
          else if (p[k] == 38) fg_ = Colour(p, k);
          else if (p[k] == 48) bg_ = Colour(p, k);
          else Problem("unexpected colour parameter " + std::to_string(p[k]));
        }
        break;
      default:
        Problem(std::string("unexpected sequence ending in ") + final_byte);
    }
  }

  int columns_, rows_, left_, top_;
  TerminalColours colours_;
  std::vector<Cell> cells_;
  std::int64_t fg_ = kDefault, bg_ = kDefault;
  std::string problem_;
};

// The average of the pixels under a half cell of a picture drawn at `area`,
// each channel rounded to nearest; black outside the picture. In the
// 256-colour mode, the colour of the nearest entry of that set, found by a
// search of its own rather than by the renderer's table.
inline std::int64_t ExpectedHalf(const Vga& vga, HalfBlockRenderer::Area area, int column, int half_row,
                                 TerminalColours colours) {
  const int x = column - area.left, y = half_row - area.top_half;
  const bool outside = x < 0 || y < 0 || x >= area.width || y >= area.height_halves;
  std::int64_t rgb = 0;
  if (!outside) {
    const int x0 = std::min(x * PictureWidth / area.width, PictureWidth - 1);
    const int x1 = std::max((x + 1) * PictureWidth / area.width, x0 + 1);
    const int y0 = std::min(y * PictureHeight / area.height_halves, PictureHeight - 1);
    const int y1 = std::max((y + 1) * PictureHeight / area.height_halves, y0 + 1);
    std::int64_t sum[3] = {0, 0, 0};
    for (int py = y0; py < y1; ++py) {
      for (int px = x0; px < x1; ++px) {
        const Colour& c = vga.Colours()[vga.FrameBuffer()[static_cast<std::size_t>(py * PictureWidth + px)]];
        sum[0] += Intensity8(c.red);
        sum[1] += Intensity8(c.green);
        sum[2] += Intensity8(c.blue);
      }
    }
    const std::int64_t n = std::int64_t{x1 - x0} * (y1 - y0);
    for (std::int64_t s : sum) rgb = rgb << 8 | (2 * s + n) / (2 * n);
  }
  if (colours == TerminalColours::kPalette256) rgb = SetColour(NearestOfTheSet(rgb));
  return rgb;
}

}  // namespace vulqa::testing

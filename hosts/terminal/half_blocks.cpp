#include "hosts/terminal/half_blocks.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "hosts/terminal/sequences.h"

namespace vulqa {

namespace {

// Pen states besides a colour: not known (after a full redraw starts) and the
// terminal's own default colours.
constexpr std::uint32_t kPenUnknown = 0xFFFFFFFFu;
constexpr std::uint32_t kPenDefault = 0xFFFFFFFEu;

// Beyond this many changed colour entries it is cheaper to add up every half
// cell again than to follow each entry to the half cells that hold it.
constexpr int kManyEntries = 24;

constexpr std::string_view kUpperHalf = "\xe2\x96\x80";  // U+2580
constexpr std::string_view kLowerHalf = "\xe2\x96\x84";  // U+2584

constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The most pixels a half cell may cover for its sums to fit 21 bits a channel.
constexpr std::uint64_t kPackedArea = ((1u << 21) - 1) / 255;

constexpr std::uint64_t Packed(Rgb rgb) {
  return std::uint64_t{rgb >> 16 & 0xFF} << 42 | std::uint64_t{rgb >> 8 & 0xFF} << 21 | (rgb & 0xFF);
}

struct Decimal {
  char digits[4];
  std::uint8_t length;
};

// "0" to "999", so that a colour component or a coordinate is one copy.
constexpr std::array<Decimal, 1000> kDecimals = [] {
  std::array<Decimal, 1000> t{};
  for (int i = 0; i < 1000; ++i) {
    Decimal& d = t[static_cast<std::size_t>(i)];
    const char hundreds = static_cast<char>('0' + i / 100), tens = static_cast<char>('0' + i / 10 % 10),
               ones = static_cast<char>('0' + i % 10);
    if (i >= 100) {
      d = {{hundreds, tens, ones, 0}, 3};
    } else if (i >= 10) {
      d = {{tens, ones, 0, 0}, 2};
    } else {
      d = {{ones, 0, 0, 0}, 1};
    }
  }
  return t;
}();

// "0;" to "255;": a colour component and the separator after it, as one copy.
constexpr std::array<Decimal, 256> kComponents = [] {
  std::array<Decimal, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) {
    Decimal& d = t[i];
    d = kDecimals[i];
    d.digits[d.length++] = ';';
  }
  return t;
}();

constexpr int CubeLevel(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

// For each channel value its nearest cube level, and for each sum of the
// three channels the step of the grey ramp nearest their mean: the nearest
// colour of the 256-colour set is worked out for every half cell, without a
// division.
constexpr std::array<std::uint8_t, 256> kCubeLevelOf = [] {
  std::array<std::uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(CubeLevel(v));
  return t;
}();
constexpr std::array<std::uint8_t, 3 * 255 + 1> kGreyStepOf = [] {
  std::array<std::uint8_t, 3 * 255 + 1> t{};
  for (int sum = 0; sum <= 3 * 255; ++sum) {
    t[static_cast<std::size_t>(sum)] = static_cast<std::uint8_t>(std::clamp((sum / 3 - 3) / 10, 0, 23));
  }
  return t;
}();

int Distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

std::uint8_t TextGlyph(std::uint8_t character) {
  return character >= 0x20 && character <= 0x7E ? character : '?';
}

}  // namespace

// Writes into a buffer sized for the worst case, without a check per byte.
// It is passed and returned by value, so that where it writes stays in a
// register rather than going through memory after every byte.
class HalfBlockRenderer::Writer {
 public:
  explicit Writer(char* at) : at_(at) {}
  void Put(char c) { *at_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  // A piece of fixed size whose first `length` bytes count; the buffer has
  // room past the worst case for the rest.
  template <std::size_t N>
  void Put(const char (&piece)[N], std::size_t length) {
    std::memcpy(at_, piece, N);
    at_ += length;
  }
  void Number(int value) {
    if (value >= 0 && value < 1000) {
      const Decimal& d = kDecimals[static_cast<std::size_t>(value)];
      Put(d.digits, d.length);
    } else {
      Put(std::to_string(value));
    }
  }
  char* At() const { return at_; }

 private:
  char* at_;
};

TerminalColours ColoursFromEnvironment(const char* colorterm) {
  const std::string_view value = colorterm == nullptr ? "" : colorterm;
  return value == "truecolor" || value == "24bit" ? TerminalColours::kTrueColour : TerminalColours::kPalette256;
}

std::uint8_t Nearest256(Rgb rgb) {
  const int r = static_cast<int>(rgb >> 16 & 0xFF), g = static_cast<int>(rgb >> 8 & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  const int cr = kCubeLevelOf[static_cast<std::size_t>(r)], cg = kCubeLevelOf[static_cast<std::size_t>(g)],
            cb = kCubeLevelOf[static_cast<std::size_t>(b)];
  const int cube = Distance(r, g, b, kCubeLevels[cr], kCubeLevels[cg], kCubeLevels[cb]);
  const int grey_step = kGreyStepOf[static_cast<std::size_t>(r + g + b)];
  const int grey_level = 8 + 10 * grey_step;
  const int grey = Distance(r, g, b, grey_level, grey_level, grey_level);
  if (grey < cube) return static_cast<std::uint8_t>(232 + grey_step);
  return static_cast<std::uint8_t>(16 + 36 * cr + 6 * cg + cb);
}

Rgb Palette256Colour(std::uint8_t index) {
  if (index >= 232) {
    const Rgb v = 8u + 10u * (index - 232u);
    return v << 16 | v << 8 | v;
  }
  if (index < 16) return 0;
  const int i = index - 16;
  return Rgb{kCubeLevels[i / 36]} << 16 | Rgb{kCubeLevels[i / 6 % 6]} << 8 | Rgb{kCubeLevels[i % 6]};
}

void HalfBlockRenderer::Resize(int columns, int rows, int cell_width, int cell_height) {
  columns = std::max(columns, 0);
  rows = std::max(rows, 0);
  if (cell_width <= 0 || cell_height <= 0) cell_width = 1, cell_height = 2;
  if (columns == terminal_columns_ && rows == terminal_rows_ && cell_width == cell_width_ &&
      cell_height == cell_height_) {
    return;
  }
  terminal_columns_ = columns;
  terminal_rows_ = rows;
  cell_width_ = cell_width;
  cell_height_ = cell_height;
  columns_ = std::min(columns, kMaxColumns);
  rows_ = std::min(rows, kMaxRows);
  origin_column_ = (columns - columns_) / 2;
  origin_row_ = (rows - rows_) / 2;
  const auto position = [](std::string_view before, int number, std::string_view after) {
    PositionText p{};
    const std::string text = std::string(before) + std::to_string(number) + std::string(after);
    std::memcpy(p.text, text.data(), text.size());
    p.length = static_cast<std::uint8_t>(text.size());
    return p;
  };
  row_position_.resize(static_cast<std::size_t>(rows_));
  for (int row = 0; row < rows_; ++row) {
    row_position_[static_cast<std::size_t>(row)] = position("\x1b[", origin_row_ + row + 1, ";");
  }
  column_position_.resize(static_cast<std::size_t>(columns_));
  for (int column = 0; column < columns_; ++column) {
    column_position_[static_cast<std::size_t>(column)] = position("", origin_column_ + column + 1, "H");
  }
  wrap_column_ = terminal_columns_ - origin_column_;
  layout_valid_ = false;
  full_ = true;
}

void HalfBlockRenderer::MakeRoom(std::string& out) const { AppendMakeRoom(terminal_rows_, rows_, out); }

void HalfBlockRenderer::Invalidate() { full_ = true; }

void HalfBlockRenderer::Layout() {
  layout_valid_ = true;
  built_ = false;
  // 4:3 in pixels: a half cell is cell_width_ wide and cell_height_ / 2 high
  // (square when the terminal does not say).
  const ScreenRect fit = FourByThreeArea(columns_, rows_ * 2, 2 * cell_width_, cell_height_);
  area_ = Area{.left = fit.x, .top_half = fit.y, .width = fit.width, .height_halves = fit.height};
  const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  shown_.assign(cells, Look{});
  row_lo_.assign(static_cast<std::size_t>(rows_), 0);
  row_hi_.assign(static_cast<std::size_t>(rows_), -1);
}

void HalfBlockRenderer::Rebuild(const Vga& vga) {
  built_ = true;
  const int w = area_.width, h = area_.height_halves;
  const std::size_t cells = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  cell_begin_.assign(cells + 1, 0);
  pair_entry_.clear();
  pair_count_.clear();
  reciprocal_.assign(cells, 0);
  cell_area_.assign(cells, 0);
  cell_column_.resize(cells);
  cell_row_.resize(cells);
  std::vector<std::uint32_t> per_entry(256, 0);
  const std::uint8_t* pixels = vga.FrameBuffer().data();
  std::array<std::uint32_t, 256> counts{};
  std::vector<std::uint8_t> touched;
  touched.reserve(256);
  for (int cy = 0; cy < h; ++cy) {
    // Every half cell covers at least one pixel, also where the terminal has
    // more half cells than the picture has pixels.
    const int y0 = std::min(cy * PictureHeight / h, PictureHeight - 1);
    const int y1 = std::max((cy + 1) * PictureHeight / h, y0 + 1);
    for (int cx = 0; cx < w; ++cx) {
      const int x0 = std::min(cx * PictureWidth / w, PictureWidth - 1);
      const int x1 = std::max((cx + 1) * PictureWidth / w, x0 + 1);
      const std::size_t cell = static_cast<std::size_t>(cy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(cx);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = pixels + y * PictureWidth;
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t entry = row[x];
          if (counts[entry]++ == 0) touched.push_back(entry);
        }
      }
      for (std::uint8_t entry : touched) {
        pair_entry_.push_back(entry);
        pair_count_.push_back(counts[entry]);
        ++per_entry[entry];
        counts[entry] = 0;
      }
      touched.clear();
      cell_begin_[cell + 1] = static_cast<std::uint32_t>(pair_entry_.size());
      const std::uint64_t area = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
      reciprocal_[cell] = ((std::uint64_t{1} << 40) + area - 1) / area;
      cell_area_[cell] = static_cast<std::uint32_t>(area);
      cell_column_[cell] = static_cast<std::uint16_t>(area_.left + cx);
      cell_row_[cell] = static_cast<std::uint16_t>((area_.top_half + cy) / 2);
    }
  }
  entry_begin_.assign(257, 0);
  for (std::size_t e = 0; e < 256; ++e) entry_begin_[e + 1] = entry_begin_[e] + per_entry[e];
  entry_cell_.resize(pair_entry_.size());
  entry_count_.resize(pair_entry_.size());
  std::vector<std::uint32_t> fill(entry_begin_.begin(), entry_begin_.end() - 1);
  for (std::size_t cell = 0; cell < cells; ++cell) {
    for (std::uint32_t p = cell_begin_[cell]; p < cell_begin_[cell + 1]; ++p) {
      const std::uint32_t slot = fill[pair_entry_[p]]++;
      entry_cell_[slot] = static_cast<std::uint32_t>(cell);
      entry_count_[slot] = pair_count_[p];
    }
  }
  packed_ = std::all_of(cell_area_.begin(), cell_area_.end(), [](std::uint32_t a) { return a <= kPackedArea; });
  sums_.assign(cells, 0);
  cell_colour_.assign(cells, 0);
}

std::uint32_t HalfBlockRenderer::CellColour(std::size_t cell) const {
  // Each channel rounded to nearest: (sum + area / 2) / area, by a multiply.
  const std::uint64_t reciprocal = reciprocal_[cell];
  const std::uint64_t half = cell_area_[cell] / 2;
  const std::uint64_t s = sums_[cell];
  const auto channel = [&](std::uint64_t sum) {
    return static_cast<std::uint32_t>(((sum & 0x1FFFFF) + half) * reciprocal >> 40);
  };
  const Rgb rgb = channel(s >> 42) << 16 | channel(s >> 21) << 8 | channel(s);
  return colours_ == TerminalColours::kTrueColour ? rgb : Nearest256(rgb);
}

void HalfBlockRenderer::SumCell(std::size_t cell) {
  if (packed_) {
    // Two running sums, so that one multiply need not wait for the other.
    std::uint64_t even = 0, odd = 0;
    std::uint32_t p = cell_begin_[cell];
    const std::uint32_t end = cell_begin_[cell + 1];
    for (; p + 1 < end; p += 2) {
      even += pair_count_[p] * packed_rgb_[pair_entry_[p]];
      odd += pair_count_[p + 1] * packed_rgb_[pair_entry_[p + 1]];
    }
    if (p < end) even += pair_count_[p] * packed_rgb_[pair_entry_[p]];
    sums_[cell] = even + odd;
    cell_colour_[cell] = CellColour(cell);
    return;
  }
  // A half cell too large for packed sums: its average worked out wide.
  std::uint64_t r = 0, g = 0, b = 0;
  for (std::uint32_t p = cell_begin_[cell]; p < cell_begin_[cell + 1]; ++p) {
    const Rgb c = last_rgb_[pair_entry_[p]];
    r += pair_count_[p] * std::uint64_t{c >> 16 & 0xFF};
    g += pair_count_[p] * std::uint64_t{c >> 8 & 0xFF};
    b += pair_count_[p] * std::uint64_t{c & 0xFF};
  }
  const std::uint64_t area = cell_area_[cell];
  const auto average = [&](std::uint64_t sum) { return static_cast<Rgb>((2 * sum + area) / (2 * area)); };
  const Rgb rgb = average(r) << 16 | average(g) << 8 | average(b);
  cell_colour_[cell] = colours_ == TerminalColours::kTrueColour ? rgb : Nearest256(rgb);
}

void HalfBlockRenderer::SumAll() {
  for (std::size_t e = 0; e < 256; ++e) packed_rgb_[e] = Packed(last_rgb_[e]);
  const std::size_t cells = cell_colour_.size();
  for (std::size_t cell = 0; cell < cells; ++cell) SumCell(cell);
  for (int row = 0; row < rows_; ++row) MarkRow(row, 0, columns_ - 1);
}

void HalfBlockRenderer::SumEntry(std::size_t entry, Rgb was, Rgb now) {
  // The packed sums with the entry's old colour replaced by its new one. In
  // unsigned arithmetic the order of the subtraction and the addition does
  // not matter (it is modulo 2^64): what counts is that every channel of the
  // result fits its 21 bits (kPackedArea), so in the end no channel has
  // carried into or borrowed from its neighbour.
  const std::uint64_t old_packed = Packed(was), new_packed = Packed(now);
  packed_rgb_[entry] = new_packed;
  for (std::uint32_t p = entry_begin_[entry]; p < entry_begin_[entry + 1]; ++p) {
    const std::uint32_t cell = entry_cell_[p];
    const std::uint32_t before = cell_colour_[cell];
    if (packed_) {
      const std::uint64_t n = entry_count_[p];
      sums_[cell] = sums_[cell] - n * old_packed + n * new_packed;
      cell_colour_[cell] = CellColour(cell);
    } else {
      SumCell(cell);
    }
    if (cell_colour_[cell] != before) MarkRow(cell_row_[cell], cell_column_[cell], cell_column_[cell]);
  }
}

void HalfBlockRenderer::MarkRow(int row, int lo, int hi) {
  const auto r = static_cast<std::size_t>(row);
  if (row_hi_[r] < row_lo_[r]) {
    row_lo_[r] = lo;
    row_hi_[r] = hi;
  } else {
    row_lo_[r] = std::min(row_lo_[r], lo);
    row_hi_[r] = std::max(row_hi_[r], hi);
  }
}

std::uint32_t HalfBlockRenderer::HalfColour(int column, int half_row) const {
  const int x = column - origin_column_ - area_.left, y = half_row - 2 * origin_row_ - area_.top_half;
  if (x < 0 || y < 0 || x >= area_.width || y >= area_.height_halves) {
    return colours_ == TerminalColours::kTrueColour ? 0 : 16;  // the black around the picture
  }
  return cell_colour_[static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.width) +
                      static_cast<std::size_t>(x)];
}

Rgb HalfBlockRenderer::HalfCellColour(int column, int half_row) const {
  if (!layout_valid_ || !built_) return 0;
  const std::uint32_t colour = HalfColour(column, half_row);
  return colours_ == TerminalColours::kTrueColour ? colour : Palette256Colour(static_cast<std::uint8_t>(colour));
}

HalfBlockRenderer::Writer HalfBlockRenderer::MoveTo(int column, int row, Writer out) {
  if (row == cursor_row_ && column == cursor_column_) return out;
  if (row == cursor_row_ && column > cursor_column_) {
    // Forward on the same row is shorter than a full position.
    out.Put("\x1b[");
    if (column - cursor_column_ > 1) out.Number(column - cursor_column_);
    out.Put('C');
  } else {
    const PositionText& r = row_position_[static_cast<std::size_t>(row)];
    const PositionText& c = column_position_[static_cast<std::size_t>(column)];
    out.Put(r.text, r.length);
    out.Put(c.text, c.length);
  }
  cursor_column_ = column;
  cursor_row_ = row;
  return out;
}

HalfBlockRenderer::Writer HalfBlockRenderer::SetPen(std::uint32_t fg, std::uint32_t bg, Writer out) {
  const bool set_fg = fg != kPenUnknown && fg != pen_fg_;
  const bool set_bg = bg != kPenUnknown && bg != pen_bg_;
  if (!set_fg && !set_bg) return out;
  const auto colour = [&](std::uint32_t c) {
    if (colours_ == TerminalColours::kTrueColour) {
      const Decimal& red = kComponents[c >> 16 & 0xFF];
      const Decimal& green = kComponents[c >> 8 & 0xFF];
      out.Put("2;");
      out.Put(red.digits, red.length);
      out.Put(green.digits, green.length);
      out.Number(static_cast<int>(c & 0xFF));
    } else {
      out.Put("5;");
      out.Number(static_cast<int>(c));
    }
  };
  out.Put("\x1b[");
  if (set_fg) {
    out.Put("38;");
    colour(fg);
    pen_fg_ = fg;
  }
  if (set_bg) {
    out.Put(set_fg ? ";48;" : "48;");
    colour(bg);
    pen_bg_ = bg;
  }
  out.Put('m');
  return out;
}

HalfBlockRenderer::Writer HalfBlockRenderer::Emit(int column, int row, const Look& look, Writer out) {
  out = MoveTo(column, row, out);
  if (look.character != 0) {
    if (pen_fg_ != kPenDefault || pen_bg_ != kPenDefault) {
      out.Put("\x1b[0m");
      pen_fg_ = pen_bg_ = kPenDefault;
    }
    out.Put(static_cast<char>(look.character));
  } else if (look.top == look.bottom) {
    // One colour: a blank in it. Never a full block in the foreground:
    // many fonts draw U+2588 short of the cell's last row of pixels, which
    // then shows the background the pen had, a line across the picture.
    if (pen_bg_ != look.top) out = SetPen(kPenUnknown, look.top, out);
    out.Put(' ');
  } else {
    // The upper half block with its colours, or the lower one with them the
    // other way round, whichever changes less of the pen.
    const int upper_cost = (pen_fg_ != look.top) + (pen_bg_ != look.bottom);
    const int lower_cost = (pen_fg_ != look.bottom) + (pen_bg_ != look.top);
    if (lower_cost < upper_cost) {
      out = SetPen(look.bottom, look.top, out);
      out.Put(kLowerHalf);
    } else {
      out = SetPen(look.top, look.bottom, out);
      out.Put(kUpperHalf);
    }
  }
  // Past the terminal's last column it waits to wrap: where it is, is unsure.
  if (++cursor_column_ >= wrap_column_) cursor_row_ = cursor_column_ = -1;
  return out;
}

void HalfBlockRenderer::TakeColours(const Vga& vga, bool pixels_changed) {
  std::array<Rgb, 256> now = ColourTableRgb32(vga.Colours());
  for (Rgb& rgb : now) rgb &= 0xFFFFFFu;
  if (!built_ || pixels_changed) {
    Rebuild(vga);
    last_rgb_ = now;
    SumAll();
    return;
  }
  int changed = 0;
  for (std::size_t e = 0; e < 256; ++e) changed += now[e] != last_rgb_[e];
  if (changed > kManyEntries) {
    last_rgb_ = now;
    SumAll();
    return;
  }
  for (std::size_t e = 0; changed > 0 && e < 256; ++e) {
    if (now[e] == last_rgb_[e]) continue;
    const Rgb was = last_rgb_[e];
    last_rgb_[e] = now[e];
    SumEntry(e, was, now[e]);
  }
}

HalfBlockRenderer::Writer HalfBlockRenderer::WriteRow(int row, const TextScreen& text, bool full, Writer out) {
  const auto r = static_cast<std::size_t>(row);
  const int lo = row_lo_[r], hi = row_hi_[r];
  if (hi < lo) return out;
  row_lo_[r] = 0;
  row_hi_[r] = -1;
  const int text_rows = std::min(rows_, text.Rows());
  const int text_columns = std::min(columns_, text.Columns());
  const std::uint32_t black = colours_ == TerminalColours::kTrueColour ? 0 : 16;
  const int left = area_.left, right = area_.left + area_.width;
  // The picture's rows of half cells in this terminal row, or none.
  const auto picture_row = [&](int half_row) -> const std::uint32_t* {
    const int y = half_row - area_.top_half;
    if (y < 0 || y >= area_.height_halves) return nullptr;
    return cell_colour_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.width) - left;
  };
  const std::uint32_t* top = picture_row(row * 2);
  const std::uint32_t* bottom = picture_row(row * 2 + 1);
  Look* shown = shown_.data() + r * static_cast<std::size_t>(columns_);
  for (int column = lo; column <= hi; ++column) {
    Look look;
    const std::uint8_t character = row < text_rows && column < text_columns ? text.At(column, row).character : 0;
    if (character != 0) {
      look.character = TextGlyph(character);
    } else {
      const bool inside = column >= left && column < right;
      look.top = inside && top != nullptr ? top[column] : black;
      look.bottom = inside && bottom != nullptr ? bottom[column] : black;
    }
    if (full || look != shown[column]) {
      out = Emit(column, row, look, out);
      shown[column] = look;
    }
  }
  return out;
}

void HalfBlockRenderer::Frame(const Vga& vga, std::string& out) {
  // Taken even where nothing can be drawn: a host asks Changed() until a
  // frame has seen the adapter as it is.
  const AdapterChanges::Change change = changes_.Since(vga);
  changes_.Drawn(vga);
  if (columns_ <= 0 || rows_ <= 0) return;
  if (!layout_valid_) Layout();
  TakeColours(vga, change.pixels);
  const TextScreen& text = vga.Text();
  if (change.text) {
    const int text_rows = std::min(rows_, text.Rows());
    const int text_columns = std::min(columns_, text.Columns());
    for (int row = 0; row < text_rows; ++row) MarkRow(row, 0, text_columns - 1);
  }
  const bool full = std::exchange(full_, false);
  if (full) {
    for (int row = 0; row < rows_; ++row) MarkRow(row, 0, columns_ - 1);
  }

  // Room for the worst case: a position, both colours and a glyph for every
  // cell, and past it for the last fixed-size piece copied whole.
  const std::size_t worst = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_) * 56 + 64;
  if (scratch_.size() < worst) scratch_.resize(worst);
  Writer writer(scratch_.data());
  writer.Put(kSyncBegin);
  if (full) {
    writer.Put("\x1b[?25l");
    cursor_row_ = cursor_column_ = -1;
    pen_fg_ = pen_bg_ = kPenUnknown;
  }
  const char* const empty = writer.At();
  for (int row = 0; row < rows_; ++row) writer = WriteRow(row, text, full, writer);
  if (writer.At() == empty && !full) return;  // nothing changed: nothing is sent
  writer.Put(kParkBetweenFrames);
  cursor_row_ = cursor_column_ = -1;
  writer.Put(kSyncEnd);
  out.append(scratch_.data(), static_cast<std::size_t>(writer.At() - scratch_.data()));
}

void HalfBlockRenderer::Park(int column, int row, std::string& out) {
  char bytes[64];
  Writer writer(bytes);
  writer.Put("\x1b[0m");
  pen_fg_ = pen_bg_ = kPenDefault;
  if (columns_ > 0 && rows_ > 0) {
    column = std::clamp(column, 0, columns_ - 1);
    row = std::clamp(row, 0, rows_ - 1);
    cursor_row_ = cursor_column_ = -1;
    writer = MoveTo(column, row, writer);
    writer.Put("\x1b[K");
    if (layout_valid_) {
      // The row is blank from there on, in the default colours.
      for (int c = column; c < columns_; ++c) {
        shown_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)] =
            Look{0, 0, ' '};
      }
    }
  }
  writer.Put("\x1b[?25h");
  out.append(bytes, static_cast<std::size_t>(writer.At() - bytes));
}

}  // namespace vulqa

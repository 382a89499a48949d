/*
 * Turns the emulated adapter's picture and text into escape sequences, with each character cell
 * showing two half cells one above the other. Frame() fits a 4:3 area to the terminal, averages
 * the pixels under each half cell, and compares the wanted look of each marked cell with the one
 * remembered in shown_, so unchanged cells cost no output unless a full redraw is due. Resize()
 * and Invalidate() only set flags that the next Frame() acts on. The text is appended to the
 * caller's string, which must reach the terminal complete and in order, because the remembered
 * cells, pen and cursor assume it did.
 */
#include "platform/terminal_renderer.h"

#include <algorithm>
#include <string_view>

namespace vulqa {

namespace {

// Pen states besides a colour: not known (after a full redraw starts) and the
// terminal's own default colours.
constexpr std::uint32_t kPenUnknown = 0xFFFFFFFFu;
// Both values lie above any 24-bit colour and any palette index, so a pen in one of these states
// never matches a cell's colour and the colour is sent.
constexpr std::uint32_t kPenDefault = 0xFFFFFFFEu;

// Beyond this many changed colour entries it is cheaper to add up every half
// cell again than to follow each entry to the half cells that hold it.
constexpr int kManyEntries = 24;

// Between these two the terminal may hold back painting, so that a frame appears in one piece.
constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kUpperHalf = "\xe2\x96\x80";  // U+2580
constexpr std::string_view kLowerHalf = "\xe2\x96\x84";  // U+2584
constexpr std::string_view kFullBlock = "\xe2\x96\x88";  // U+2588

// The channel levels of the 6x6x6 colour cube, which starts at index 16 of the 256-colour palette.
// The first gap is 95 wide and the others 40, hence the special cases in CubeLevel().
constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The digits are not a terminated string: length says how many of them count.
struct Decimal {
  char digits[4];
  std::uint8_t length;
};

// "0" to "999", so that a colour component or a coordinate is one copy.
const std::array<Decimal, 1000>& Decimals() {
  static const std::array<Decimal, 1000> table = [] {
    std::array<Decimal, 1000> t{};
    for (int i = 0; i < 1000; ++i) {
      Decimal& d = t[static_cast<std::size_t>(i)];
      if (i >= 100) {
        d = {{static_cast<char>('0' + i / 100), static_cast<char>('0' + i / 10 % 10), static_cast<char>('0' + i % 10)},
             3};
      } else if (i >= 10) {
        d = {{static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)}, 2};
      } else {
        d = {{static_cast<char>('0' + i)}, 1};
      }
    }
    return t;
  }();
  return table;
}

// Numbers outside the table, such as a column past 999, take the slower way and come out right
// too.
void AppendNumber(int value, std::string& out) {
  if (value >= 0 && value < 1000) {
    const Decimal& d = Decimals()[static_cast<std::size_t>(value)];
    out.append(d.digits, d.length);
  } else {
    out += std::to_string(value);
  }
}

// Index of the nearest cube level, switching about halfway between neighbours: 47 gives 0 and 48
// gives 95. From 115 on the even spacing allows a division: 154 gives (154 - 35) / 40 = 2, level
// 135, and 155 gives 3, level 175.
int CubeLevel(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

// Squared distance; the root is not needed, as results are only compared with each other.
int Distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

// A control byte would be obeyed by the terminal instead of shown, and a byte above 0x7E is no
// printable character by itself in UTF-8. One '?' keeps the width at one column, which the cursor
// tracking counts on.
std::uint8_t TextGlyph(std::uint8_t character) {
  return character >= 0x20 && character <= 0x7E ? character : '?';
}

}  // namespace

// The match is exact; an unset variable or any other value gets the 256-colour palette.
TerminalColours ColoursFromEnvironment(const char* colorterm) {
  const std::string_view value = colorterm == nullptr ? "" : colorterm;
  return value == "truecolor" || value == "24bit" ? TerminalColours::kTrueColour : TerminalColours::kPalette256;
}

// Tries the nearest cube colour and the nearest grey and keeps the closer. For (128, 128, 128) the
// cube offers 135 at distance 147, the greys offer step 12, level 128, at distance 0, so the
// result is 244. A tie goes to the cube, and black becomes 16, the same index HalfColour() uses
// around the picture.
std::uint8_t Nearest256(Rgb rgb) {
  const int r = static_cast<int>(rgb >> 16 & 0xFF), g = static_cast<int>(rgb >> 8 & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  const int cr = CubeLevel(r), cg = CubeLevel(g), cb = CubeLevel(b);
  const int cube = Distance(r, g, b, kCubeLevels[cr], kCubeLevels[cg], kCubeLevels[cb]);
  // The clamp matters at both ends: white would give step 25, but the ramp ends at 23, level 238.
  const int grey_step = std::clamp(((r + g + b) / 3 - 3) / 10, 0, 23);
  const int grey_level = 8 + 10 * grey_step;
  const int grey = Distance(r, g, b, grey_level, grey_level, grey_level);
  if (grey < cube) return static_cast<std::uint8_t>(232 + grey_step);
  return static_cast<std::uint8_t>(16 + 36 * cr + 6 * cg + cb);
}

// The way back from Nearest256(), which never yields an index below 16; those entries depend on
// the terminal's own settings and read as black here.
Rgb Palette256Colour(std::uint8_t index) {
  if (index >= 232) {
    const Rgb v = 8u + 10u * (index - 232u);
    return v << 16 | v << 8 | v;
  }
  if (index < 16) return 0;
  const int i = index - 16;
  return Rgb{kCubeLevels[i / 36]} << 16 | Rgb{kCubeLevels[i / 6 % 6]} << 8 | Rgb{kCubeLevels[i % 6]};
}

// An unchanged size returns early and so keeps the tables and avoids a full redraw. Negative sizes
// become 0, for which Frame() sends nothing.
void TerminalRenderer::Resize(int columns, int rows) {
  columns = std::max(columns, 0);
  rows = std::max(rows, 0);
  if (columns == columns_ && rows == rows_) return;
  columns_ = columns;
  rows_ = rows;
  layout_valid_ = false;
  full_ = true;
}

// For when the screen no longer holds what shown_ says. The layout and the colour sums stay valid,
// so only the sending is repeated.
void TerminalRenderer::Invalidate() { full_ = true; }

// Centres the picture on the screen. With 80 columns and 24 rows there are 48 half rows; 240 >
// 192, so the height is the limit and the area is 64 wide with 8 columns free on the left. With 40
// rows the width is the limit: 80 by 60 half rows, starting at half row 10.
void TerminalRenderer::Layout() {
  layout_valid_ = true;
  // The tables from Rebuild() are sized and indexed by the area, so they must be made anew.
  built_ = false;
  const int half_rows = rows_ * 2;
  // A half cell is about square, so 4:3 is four half cells across for three down.
  if (columns_ * 3 <= half_rows * 4) {
    area_.width = columns_;
    area_.height_halves = std::min(half_rows, (columns_ * 3 + 2) / 4);
  } else {
    area_.height_halves = half_rows;
    area_.width = std::min(columns_, (half_rows * 4 + 1) / 3);
  }
  // The top can be an odd half row; a character cell is then half border and half picture.
  area_.left = (columns_ - area_.width) / 2;
  area_.top_half = (half_rows - area_.height_halves) / 2;
  const std::size_t cells = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  shown_.assign(cells, Look{});
  // A first column above the last one is how an unmarked row is written.
  row_lo_.assign(static_cast<std::size_t>(rows_), 0);
  row_hi_.assign(static_cast<std::size_t>(rows_), -1);
}

// Indexes the picture both ways: for each half cell, which colour entries it holds and how many
// pixels of each, and for each entry, the half cells that hold it. SumAll() walks the first index
// and SumEntry() the second. The sums are left at zero, so SumAll() has to follow.
void TerminalRenderer::Rebuild(const Vga& vga) {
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
      // When scaling down, one half cell ends where the next begins, so each pixel is counted
      // exactly once.
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = pixels + y * PictureWidth;
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t entry = row[x];
          if (counts[entry]++ == 0) touched.push_back(entry);
        }
      }
      // Resetting just the entries met leaves counts all zero for the next half cell without
      // clearing 256 values each time.
      for (std::uint8_t entry : touched) {
        pair_entry_.push_back(entry);
        pair_count_.push_back(counts[entry]);
        // Counts half cells, not pixels: it becomes the length of the entry's list below.
        ++per_entry[entry];
        counts[entry] = 0;
      }
      touched.clear();
      cell_begin_[cell + 1] = static_cast<std::uint32_t>(pair_entry_.size());
      const std::uint64_t area = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
      // 2^40 / area rounded up, so that CellColour() can multiply and shift instead of dividing.
      // The area is at least 1. The quotient is exact as long as the dividend times the area stays
      // below 2^40.
      reciprocal_[cell] = ((std::uint64_t{1} << 40) + area - 1) / area;
      cell_area_[cell] = static_cast<std::uint32_t>(area);
      cell_column_[cell] = static_cast<std::uint16_t>(area_.left + cx);
      cell_row_[cell] = static_cast<std::uint16_t>((area_.top_half + cy) / 2);
    }
  }
  entry_begin_.assign(257, 0);
  // Running totals: if entry 0 is in 3 half cells and entry 1 in 2, their lists start at 0 and 3
  // and entry 2 starts at 5.
  for (std::size_t e = 0; e < 256; ++e) entry_begin_[e + 1] = entry_begin_[e] + per_entry[e];
  entry_cell_.resize(pair_entry_.size());
  entry_count_.resize(pair_entry_.size());
  // The next free slot of each entry's list; a copy, since entry_begin_ must keep the starts.
  std::vector<std::uint32_t> fill(entry_begin_.begin(), entry_begin_.end() - 1);
  for (std::size_t cell = 0; cell < cells; ++cell) {
    for (std::uint32_t p = cell_begin_[cell]; p < cell_begin_[cell + 1]; ++p) {
      const std::uint32_t slot = fill[pair_entry_[p]]++;
      entry_cell_[slot] = static_cast<std::uint32_t>(cell);
      entry_count_[slot] = pair_count_[p];
    }
  }
  sums_.assign(cells * 3, 0);
  cell_colour_.assign(cells, 0);
}

// The result is in the form the terminal is sent, 24-bit colour or palette index. In palette mode
// a slight fade that leaves the index alone therefore counts as no change.
std::uint32_t TerminalRenderer::CellColour(std::size_t cell) const {
  // Each channel rounded to nearest: (sum + area / 2) / area, by a multiply.
  const std::uint64_t reciprocal = reciprocal_[cell];
  const std::uint64_t half = cell_area_[cell] / 2;
  const std::int32_t* s = &sums_[cell * 3];
  const auto channel = [&](std::int32_t sum) {
    // For example, two pixels at 255 and two at 0 sum to 510, and (510 + 2) / 4 gives 128. The sum
    // must not be negative, as it is cast to unsigned.
    return static_cast<std::uint32_t>(((static_cast<std::uint64_t>(sum) + half) * reciprocal) >> 40);
  };
  const Rgb rgb = channel(s[0]) << 16 | channel(s[1]) << 8 | channel(s[2]);
  return colours_ == TerminalColours::kTrueColour ? rgb : Nearest256(rgb);
}

// Reads the colours from last_rgb_, so the caller stores the new ones there first.
void TerminalRenderer::SumAll() {
  const std::size_t cells = cell_colour_.size();
  for (std::size_t cell = 0; cell < cells; ++cell) {
    std::int32_t r = 0, g = 0, b = 0;
    for (std::uint32_t p = cell_begin_[cell]; p < cell_begin_[cell + 1]; ++p) {
      const Rgb c = last_rgb_[pair_entry_[p]];
      const auto n = static_cast<std::int32_t>(pair_count_[p]);
      r += n * static_cast<std::int32_t>(c >> 16 & 0xFF);
      g += n * static_cast<std::int32_t>(c >> 8 & 0xFF);
      b += n * static_cast<std::int32_t>(c & 0xFF);
    }
    sums_[cell * 3] = r;
    sums_[cell * 3 + 1] = g;
    sums_[cell * 3 + 2] = b;
    cell_colour_[cell] = CellColour(cell);
  }
  // Marking too much is harmless: Frame() still compares each marked cell with what is shown.
  for (int row = 0; row < rows_; ++row) MarkRow(row, 0, columns_ - 1);
}

// Applies one entry's change as a difference: red going from 100 to 110 adds 30 to a half cell
// with 3 such pixels. Integer sums do not drift, but the old colour passed in must be the one the
// sums were made with.
void TerminalRenderer::SumEntry(std::size_t entry, Rgb was, Rgb now) {
  const std::int32_t dr = static_cast<std::int32_t>(now >> 16 & 0xFF) - static_cast<std::int32_t>(was >> 16 & 0xFF);
  const std::int32_t dg = static_cast<std::int32_t>(now >> 8 & 0xFF) - static_cast<std::int32_t>(was >> 8 & 0xFF);
  const std::int32_t db = static_cast<std::int32_t>(now & 0xFF) - static_cast<std::int32_t>(was & 0xFF);
  for (std::uint32_t p = entry_begin_[entry]; p < entry_begin_[entry + 1]; ++p) {
    const std::uint32_t cell = entry_cell_[p];
    const auto n = static_cast<std::int32_t>(entry_count_[p]);
    sums_[cell * 3] += n * dr;
    sums_[cell * 3 + 1] += n * dg;
    sums_[cell * 3 + 2] += n * db;
    const std::uint32_t colour = CellColour(cell);
    if (colour != cell_colour_[cell]) {
      cell_colour_[cell] = colour;
      MarkRow(cell_row_[cell], cell_column_[cell], cell_column_[cell]);
    }
  }
}

// Keeps a single span per row, so cells between two distant marks are compared as well.
void TerminalRenderer::MarkRow(int row, int lo, int hi) {
  const auto r = static_cast<std::size_t>(row);
  if (row_hi_[r] < row_lo_[r]) {
    row_lo_[r] = lo;
    row_hi_[r] = hi;
  } else {
    row_lo_[r] = std::min(row_lo_[r], lo);
    row_hi_[r] = std::max(row_hi_[r], hi);
  }
}

std::uint32_t TerminalRenderer::HalfColour(int column, int half_row) const {
  const int x = column - area_.left, y = half_row - area_.top_half;
  if (x < 0 || y < 0 || x >= area_.width || y >= area_.height_halves) {
    // Index 16 is the cube's black; index 0 may be set to another colour in the terminal.
    return colours_ == TerminalColours::kTrueColour ? 0 : 16;  // the black around the picture
  }
  return cell_colour_[static_cast<std::size_t>(y) * static_cast<std::size_t>(area_.width) +
                      static_cast<std::size_t>(x)];
}

// Text wins over the picture and covers both halves of its cell. Character 0 lets the picture
// through, while a space does not: it blanks the cell.
TerminalRenderer::Look TerminalRenderer::Want(const Vga& vga, int column, int row) const {
  const TextScreen& text = vga.Text();
  if (row < text.Rows() && column < text.Columns()) {
    const std::uint8_t character = text.At(column, row).character;
    if (character != 0) return Look{0, 0, TextGlyph(character)};
  }
  return Look{HalfColour(column, row * 2), HalfColour(column, row * 2 + 1), 0};
}

// Gives RGB in both modes, as the palette would show it, and black until a frame has been built
// for the current layout.
Rgb TerminalRenderer::HalfCellColour(int column, int half_row) const {
  if (!layout_valid_ || !built_) return 0;
  const std::uint32_t colour = HalfColour(column, half_row);
  return colours_ == TerminalColours::kTrueColour ? colour : Palette256Colour(static_cast<std::uint8_t>(colour));
}

// An unknown cursor is held as -1, which matches no row, so it leads to a full position. Positions
// in the sequence count from 1. Going from column 10 to 14 sends a 4, and a single step leaves the
// number out.
void TerminalRenderer::MoveTo(int column, int row, std::string& out) {
  if (row == cursor_row_ && column == cursor_column_) return;
  out += "\x1b[";
  if (row == cursor_row_ && column > cursor_column_) {
    // Forward on the same row is shorter than a full position.
    if (column - cursor_column_ > 1) AppendNumber(column - cursor_column_, out);
    out += 'C';
  } else {
    AppendNumber(row + 1, out);
    out += ';';
    AppendNumber(column + 1, out);
    out += 'H';
  }
  cursor_column_ = column;
  cursor_row_ = row;
}

// Writes only the parameters, such as 38;5;244, so that SetPen() can join both colours in one
// sequence.
void TerminalRenderer::AppendColour(bool foreground, std::uint32_t colour, std::string& out) const {
  out += foreground ? "38;" : "48;";
  if (colours_ == TerminalColours::kTrueColour) {
    out += "2;";
    AppendNumber(static_cast<int>(colour >> 16 & 0xFF), out);
    out += ';';
    AppendNumber(static_cast<int>(colour >> 8 & 0xFF), out);
    out += ';';
    AppendNumber(static_cast<int>(colour & 0xFF), out);
  } else {
    out += "5;";
    AppendNumber(static_cast<int>(colour), out);
  }
}

// As an argument, kPenUnknown means that this half of the pen does not matter and stays as it is.
void TerminalRenderer::SetPen(std::uint32_t fg, std::uint32_t bg, std::string& out) {
  const bool set_fg = fg != kPenUnknown && fg != pen_fg_;
  const bool set_bg = bg != kPenUnknown && bg != pen_bg_;
  if (!set_fg && !set_bg) return;
  out += "\x1b[";
  if (set_fg) AppendColour(true, fg, out);
  if (set_fg && set_bg) out += ';';
  if (set_bg) AppendColour(false, bg, out);
  out += 'm';
  if (set_fg) pen_fg_ = fg;
  if (set_bg) pen_bg_ = bg;
}

void TerminalRenderer::Emit(int column, int row, const Look& look, std::string& out) {
  MoveTo(column, row, out);
  if (look.character != 0) {
    // Text is drawn in the terminal's default colours; one reset sets both, and the pen must
    // record it or the next picture cell would skip a colour it needs.
    if (pen_fg_ != kPenDefault || pen_bg_ != kPenDefault) {
      out += "\x1b[0m";
      pen_fg_ = pen_bg_ = kPenDefault;
    }
    out += static_cast<char>(look.character);
  } else if (look.top == look.bottom) {
    // One colour: a blank in it, or a full block when the pen's foreground has it.
    if (pen_bg_ == look.top) {
      out += ' ';
    } else if (pen_fg_ == look.top) {
      out += kFullBlock;
    } else {
      SetPen(kPenUnknown, look.top, out);
      out += ' ';
    }
  } else {
    // The upper half block with its colours, or the lower one with them the
    // other way round, whichever changes less of the pen.
    const int upper_cost = (pen_fg_ != look.top) + (pen_bg_ != look.bottom);
    const int lower_cost = (pen_fg_ != look.bottom) + (pen_bg_ != look.top);
    if (lower_cost < upper_cost) {
      SetPen(look.bottom, look.top, out);
      out += kLowerHalf;
    } else {
      SetPen(look.top, look.bottom, out);
      out += kUpperHalf;
    }
  }
  // Past the last column the terminal waits to wrap: where it is, is unsure.
  if (++cursor_column_ >= columns_) cursor_row_ = cursor_column_ = -1;
}

// Brings the colour sums up to date first, then the marks for changed text, and only then compares
// and sends, so that Want() sees the final colours.
void TerminalRenderer::Frame(const Vga& vga, std::string& out) {
  if (columns_ <= 0 || rows_ <= 0) return;
  if (!layout_valid_) Layout();

  std::array<Rgb, 256> now{};
  const ColourTable& table = vga.Colours();
  for (std::size_t e = 0; e < 256; ++e) {
    const Colour& c = table[e];
    now[e] = Rgb{Intensity8(c.red)} << 16 | Rgb{Intensity8(c.green)} << 8 | Rgb{Intensity8(c.blue)};
  }
  if (!built_ || vga.FrameGeneration() != frame_generation_) {
    Rebuild(vga);
    frame_generation_ = vga.FrameGeneration();
    // Stored before SumAll(), which reads it; the branch for few changes below stores it
    // afterwards, because it still needs the old colours.
    last_rgb_ = now;
    SumAll();
  } else {
    int changed = 0;
    for (std::size_t e = 0; e < 256; ++e) changed += now[e] != last_rgb_[e];
    if (changed > kManyEntries) {
      last_rgb_ = now;
      SumAll();
    } else if (changed > 0) {
      for (std::size_t e = 0; e < 256; ++e) {
        if (now[e] != last_rgb_[e]) SumEntry(e, last_rgb_[e], now[e]);
      }
      last_rgb_ = now;
    }
  }
  // The whole text area is marked, so cells whose character has gone are found too and get their
  // picture back.
  if (vga.TextGeneration() != text_generation_) {
    text_generation_ = vga.TextGeneration();
    const int text_rows = std::min(rows_, vga.Text().Rows());
    const int text_columns = std::min(columns_, vga.Text().Columns());
    for (int row = 0; row < text_rows; ++row) MarkRow(row, 0, text_columns - 1);
  }

  const std::size_t start = out.size();
  out += kSyncBegin;
  const bool full = full_;
  // Nothing is assumed about the terminal: the cursor is hidden, its place and the pen count as
  // unknown, and all cells are sent even where shown_ agrees.
  if (full) {
    out += "\x1b[?25l";
    cursor_row_ = cursor_column_ = -1;
    pen_fg_ = pen_bg_ = kPenUnknown;
    for (int row = 0; row < rows_; ++row) MarkRow(row, 0, columns_ - 1);
  }
  for (int row = 0; row < rows_; ++row) {
    const auto r = static_cast<std::size_t>(row);
    if (row_hi_[r] < row_lo_[r]) continue;
    for (int column = row_lo_[r]; column <= row_hi_[r]; ++column) {
      const Look look = Want(vga, column, row);
      Look& shown = shown_[r * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(column)];
      if (full || look != shown) {
        Emit(column, row, look, out);
        shown = look;
      }
    }
    row_lo_[r] = 0;
    row_hi_[r] = -1;
  }
  full_ = false;
  if (!full && out.size() == start + kSyncBegin.size()) {
    out.resize(start);  // nothing changed: nothing is sent
    return;
  }
  out += kSyncEnd;
}

// Leaves the terminal ready for other output: default colours, the cursor visible at the given
// place and the rest of that row erased. Only a full redraw hides the cursor again.
void TerminalRenderer::Park(int column, int row, std::string& out) {
  out += "\x1b[0m";
  pen_fg_ = pen_bg_ = kPenDefault;
  if (columns_ <= 0 || rows_ <= 0) {
    out += "\x1b[?25h";
    return;
  }
  // The text screen can be larger than the terminal: row 24 on a terminal of 20 rows becomes row
  // 19, the last.
  column = std::clamp(column, 0, columns_ - 1);
  row = std::clamp(row, 0, rows_ - 1);
  cursor_row_ = cursor_column_ = -1;
  MoveTo(column, row, out);
  // The erase can fill with the current background, which is why the colours were reset first.
  out += "\x1b[K\x1b[?25h";
  if (layout_valid_) {
    // The row is blank from there on, in the default colours.
    for (int c = column; c < columns_; ++c) {
      // Recorded as a text blank, so a later Frame() sees the difference and draws the picture
      // there again if the row is marked.
      shown_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(c)] =
          Look{0, 0, ' '};
    }
  }
}

}  // namespace vulqa

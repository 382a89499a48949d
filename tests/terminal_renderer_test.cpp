// The renderer as a unit: its bytes are played into a small model of a
// terminal, and what that terminal then shows is compared with the average
// of the pixels under each half cell, worked out here the plain way.
#include "hosts/terminal/half_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vulqa {
namespace {

constexpr std::int64_t kDefault = -1;  // the terminal's own colour
constexpr std::int64_t kUnset = -2;    // never written

// Just enough of a terminal for what the renderer sends: cursor positions,
// cursor forward, colours, erase to the end of the row, the cursor and
// synchronized-output modes, ASCII and the three block characters. It may
// model only the cells from (left, top) of a larger terminal, in which every
// write must land; coordinates are the whole terminal's.
class ModelTerminal {
 public:
  struct Cell {
    std::string glyph;
    std::int64_t fg = kUnset, bg = kUnset;
  };

  ModelTerminal(int columns, int rows, TerminalColours colours, int left = 0, int top = 0)
      : columns_(columns), rows_(rows), left_(left), top_(top), colours_(colours),
        cells_(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows)) {}

  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
        std::size_t j = i + 2;
        while (j < bytes.size() && (bytes[j] < 0x40 || bytes[j] > 0x7E)) ++j;
        ASSERT_LT(j, bytes.size()) << "a sequence cut off";
        Csi(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j + 1;
      } else if (c >= 0x80) {
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Put(std::string(bytes.substr(i, length)));
        i += length;
      } else {
        ASSERT_GE(c, 0x20) << "a control character";
        Put(std::string(1, static_cast<char>(c)));
        ++i;
      }
    }
  }

  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }

  // The colour of a half cell as it looks, kDefault for text, kUnset if never drawn.
  std::int64_t Half(int column, int half_row) const {
    const Cell& cell = At(column, half_row / 2);
    const bool top = half_row % 2 == 0;
    if (cell.glyph == "\xe2\x96\x80") return top ? cell.fg : cell.bg;
    if (cell.glyph == "\xe2\x96\x84") return top ? cell.bg : cell.fg;
    if (cell.glyph == "\xe2\x96\x88") return cell.fg;
    if (cell.glyph == " ") return cell.bg;
    return cell.glyph.empty() ? kUnset : kDefault;
  }

  int glyphs_written = 0;
  bool cursor_visible = true;
  int sync_depth = 0;
  int cursor_column = 0, cursor_row = 0;

 private:
  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - top_) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - left_);
  }

  void Put(const std::string& glyph) {
    ASSERT_LT(cursor_column, left_ + columns_) << "a write past the right edge";
    ASSERT_GE(cursor_column, left_) << "a write left of the cells drawn";
    ASSERT_LT(cursor_row, top_ + rows_);
    ASSERT_GE(cursor_row, top_) << "a write above the cells drawn";
    Cell& cell = cells_[Index(cursor_column, cursor_row)];
    cell = Cell{glyph, fg_, bg_};
    ++cursor_column;
    ++glyphs_written;
  }

  std::int64_t Colour(std::vector<int>& p, std::size_t& k) {
    if (p[k + 1] == 2) {
      const std::int64_t rgb = p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4];
      EXPECT_EQ(colours_, TerminalColours::kTrueColour);
      k += 4;
      return rgb;
    }
    EXPECT_EQ(p[k + 1], 5);
    EXPECT_EQ(colours_, TerminalColours::kPalette256);
    const std::int64_t rgb = Palette256Colour(static_cast<std::uint8_t>(p[k + 2]));
    k += 2;
    return rgb;
  }

  void Csi(std::string_view params, char final_byte) {
    if (!params.empty() && params[0] == '?') {
      ASSERT_TRUE(final_byte == 'h' || final_byte == 'l');
      const bool on = final_byte == 'h';
      if (params == "?25") cursor_visible = on;
      else if (params == "?2026") sync_depth += on ? 1 : -1;
      else ADD_FAILURE() << "unexpected mode " << params;
      return;
    }
    std::vector<int> p;
    int n = 0;
    bool any = false;
    for (char c : params) {
      if (c == ';') {
        p.push_back(any ? n : 0);
        n = 0;
        any = false;
      } else {
        n = n * 10 + (c - '0');
        any = true;
      }
    }
    p.push_back(any ? n : 0);
    switch (final_byte) {
      case 'H':
        cursor_row = std::max(p[0], 1) - 1;
        cursor_column = p.size() > 1 ? std::max(p[1], 1) - 1 : 0;
        break;
      case 'C':
        cursor_column += std::max(p[0], 1);
        break;
      case 'K':
        for (int c = cursor_column; c < left_ + columns_; ++c) {
          cells_[Index(c, cursor_row)] = Cell{" ", kDefault, kDefault};
        }
        break;
      case 'm':
        for (std::size_t k = 0; k < p.size(); ++k) {
          if (p[k] == 0) fg_ = bg_ = kDefault;
          else if (p[k] == 38) fg_ = Colour(p, k);
          else if (p[k] == 48) bg_ = Colour(p, k);
          else ADD_FAILURE() << "unexpected colour parameter " << p[k];
        }
        break;
      default:
        ADD_FAILURE() << "unexpected sequence ending in " << final_byte;
    }
  }

  int columns_, rows_, left_, top_;
  TerminalColours colours_;
  std::vector<Cell> cells_;
  std::int64_t fg_ = kDefault, bg_ = kDefault;
};

// The picture mode with the given colours (entry -> 6-bit red, green, blue) and pixels.
void Paint(Vga& vga, const std::vector<Colour>& colours, const std::function<std::uint8_t(int, int)>& pixel) {
  vga.SetMode(PictureMode);
  for (std::size_t e = 0; e < colours.size(); ++e) {
    vga.Out(DacWriteIndex, static_cast<std::uint8_t>(e));
    vga.Out(DacData, colours[e].red);
    vga.Out(DacData, colours[e].green);
    vga.Out(DacData, colours[e].blue);
  }
  auto frame = vga.FrameBufferForWriting();
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) frame[static_cast<std::size_t>(y * PictureWidth + x)] = pixel(x, y);
  }
}

void SetEntry(Vga& vga, std::uint8_t entry, Colour c) {
  vga.Out(DacWriteIndex, entry);
  vga.Out(DacData, c.red);
  vga.Out(DacData, c.green);
  vga.Out(DacData, c.blue);
}

// The average of the pixels under a half cell, each channel rounded to nearest.
std::int64_t ExpectedHalf(const Vga& vga, HalfBlockRenderer::Area area, int column, int half_row,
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
  if (colours == TerminalColours::kPalette256) rgb = Palette256Colour(Nearest256(static_cast<Rgb>(rgb)));
  return rgb;
}

// Every half cell the renderer draws shows what the adapter holds.
void ExpectShows(const ModelTerminal& terminal, const HalfBlockRenderer& renderer, const Vga& vga,
                 TerminalColours colours) {
  int wrong = 0;
  const HalfBlockRenderer::Cells drawn = renderer.Drawn();
  for (int row = drawn.top; row < drawn.top + drawn.rows; ++row) {
    for (int column = drawn.left; column < drawn.left + drawn.columns; ++column) {
      for (int half = row * 2; half <= row * 2 + 1; ++half) {
        const std::int64_t want = ExpectedHalf(vga, renderer.PictureArea(), column, half, colours);
        const std::int64_t got = terminal.Half(column, half);
        if (got != want && wrong++ < 5) {
          ADD_FAILURE() << "half cell " << column << "," << half << " shows " << std::hex << got << ", expected "
                        << want;
        }
        EXPECT_EQ(renderer.HalfCellColour(column, half), static_cast<Rgb>(want));
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

const Colour kRed{63, 0, 0}, kGreen{0, 63, 0}, kBlue{0, 0, 63}, kWhite{63, 63, 63}, kBlack{0, 0, 0};

struct PictureCase {
  const char* name;
  std::vector<Colour> colours;
  std::function<std::uint8_t(int, int)> pixel;
  // One half cell and the colour it must have on a 16 x 6 terminal, where the
  // picture is 16 cells by 12 half cells: each 20 pixels wide, 16 or 17 high.
  int column, half_row;
  Rgb colour;
};

const std::vector<PictureCase>& Pictures() {
  static const std::vector<PictureCase> cases = {
      {"one colour", {kBlack, kRed}, [](int, int) { return std::uint8_t{1}; }, 7, 5, 0xFF0000},
      {"four quadrants",
       {kRed, kGreen, kBlue, kWhite},
       [](int x, int y) { return static_cast<std::uint8_t>((x >= 160) + 2 * (y >= 100)); },
       15, 11, 0xFFFFFF},
      // One white row of 320 pixels over 16: a sixteenth of white, not nothing.
      {"one-pixel line", {kBlack, kWhite}, [](int, int y) { return std::uint8_t{y == 0}; }, 3, 0, 0x101010},
      // One column of 16 over 20 x 16 pixels: a twentieth of red.
      {"one-pixel column", {kBlack, kRed}, [](int x, int) { return std::uint8_t{x == 319}; }, 15, 0, 0x0D0000},
  };
  return cases;
}

TEST(TerminalRenderer, EachHalfCellIsTheAverageOfItsPixels) {
  for (const TerminalColours colours : {TerminalColours::kTrueColour, TerminalColours::kPalette256}) {
    for (const PictureCase& picture : Pictures()) {
      // A terminal the picture fills, and wider ones with black at the sides.
      for (const auto& [columns, rows] : {std::pair{16, 6}, std::pair{21, 6}, std::pair{16, 9}, std::pair{80, 24}}) {
        SCOPED_TRACE(std::string(picture.name) + " on " + std::to_string(columns) + " x " + std::to_string(rows) +
                     (colours == TerminalColours::kTrueColour ? ", 24-bit" : ", 256 colours"));
        Vga vga;
        Paint(vga, picture.colours, picture.pixel);
        HalfBlockRenderer renderer(colours);
        renderer.Resize(columns, rows);
        std::string bytes;
        renderer.Frame(vga, bytes);
        ModelTerminal terminal(columns, rows, colours);
        terminal.Feed(bytes);
        ExpectShows(terminal, renderer, vga, colours);
        EXPECT_TRUE(bytes.starts_with("\x1b[?2026h")) << "one synchronized update";
        EXPECT_TRUE(bytes.ends_with("\x1b[?2026l"));
        EXPECT_EQ(terminal.sync_depth, 0);
        EXPECT_FALSE(terminal.cursor_visible);
        if (columns == 16 && rows == 6 && colours == TerminalColours::kTrueColour) {
          EXPECT_EQ(terminal.Half(picture.column, picture.half_row), picture.colour);
        }
      }
    }
  }
}

TEST(TerminalRenderer, PictureKeepsFourToThreeCentred) {
  struct Case {
    int columns, rows;
    HalfBlockRenderer::Area area;
  };
  for (const Case& c : {Case{80, 24, {8, 0, 64, 48}}, Case{200, 60, {20, 0, 160, 120}},
                        Case{80, 50, {0, 20, 80, 60}}, Case{16, 6, {0, 0, 16, 12}}, Case{3, 1, {0, 0, 3, 2}}}) {
    HalfBlockRenderer renderer(TerminalColours::kTrueColour);
    renderer.Resize(c.columns, c.rows);
    Vga vga;
    vga.SetMode(PictureMode);
    std::string bytes;
    renderer.Frame(vga, bytes);
    const HalfBlockRenderer::Area a = renderer.PictureArea();
    EXPECT_EQ(a.left, c.area.left) << c.columns << " x " << c.rows;
    EXPECT_EQ(a.top_half, c.area.top_half) << c.columns << " x " << c.rows;
    EXPECT_EQ(a.width, c.area.width) << c.columns << " x " << c.rows;
    EXPECT_EQ(a.height_halves, c.area.height_halves) << c.columns << " x " << c.rows;
  }
}

TEST(TerminalRenderer, SendsOnlyWhatChanged) {
  const TerminalColours colours = TerminalColours::kTrueColour;
  Vga vga;
  // Entry 5 only in the top-left quadrant, the rest a ramp of other entries.
  std::vector<Colour> table(256);
  for (std::size_t e = 0; e < 256; ++e) table[e] = Colour{static_cast<std::uint8_t>(e / 4), 20, 40};
  Paint(vga, table, [](int x, int y) {
    return x < 160 && y < 100 ? std::uint8_t{5} : static_cast<std::uint8_t>(100 + (x + y) % 100);
  });
  HalfBlockRenderer renderer(colours);
  renderer.Resize(40, 12);
  ModelTerminal terminal(40, 12, colours);
  std::string bytes;
  renderer.Frame(vga, bytes);
  terminal.Feed(bytes);
  EXPECT_EQ(terminal.glyphs_written, 40 * 12) << "the first frame draws every cell";

  // Nothing changed, or a colour written again as it was: no bytes at all.
  bytes.clear();
  renderer.Frame(vga, bytes);
  EXPECT_EQ(bytes, "");
  SetEntry(vga, 5, table[5]);
  renderer.Frame(vga, bytes);
  EXPECT_EQ(bytes, "");

  // One entry: only the quadrant's cells (16 of 32 columns, 6 of 12 rows) are sent.
  SetEntry(vga, 5, kWhite);
  renderer.Frame(vga, bytes);
  terminal.glyphs_written = 0;
  terminal.Feed(bytes);
  EXPECT_EQ(terminal.glyphs_written, 16 * 6);
  ExpectShows(terminal, renderer, vga, colours);

  // Every entry moves one down: the screen follows.
  for (int step = 0; step < 3; ++step) {
    const ColourTable before = vga.Colours();
    for (std::size_t e = 0; e < 256; ++e) SetEntry(vga, static_cast<std::uint8_t>(e), before[(e + 1) % 256]);
    bytes.clear();
    renderer.Frame(vga, bytes);
    terminal.Feed(bytes);
    ExpectShows(terminal, renderer, vga, colours);
  }

  // A new size draws everything anew, on a terminal that may have lost it all.
  renderer.Resize(30, 10);
  ModelTerminal resized(30, 10, colours);
  bytes.clear();
  renderer.Frame(vga, bytes);
  resized.Feed(bytes);
  EXPECT_EQ(resized.glyphs_written, 30 * 10);
  ExpectShows(resized, renderer, vga, colours);

  // So does a terminal whose contents are unknown (back from a suspend).
  renderer.Invalidate();
  bytes.clear();
  renderer.Frame(vga, bytes);
  ModelTerminal fresh(30, 10, colours);
  fresh.Feed(bytes);
  EXPECT_EQ(fresh.glyphs_written, 30 * 10);
  ExpectShows(fresh, renderer, vga, colours);
}

TEST(TerminalRenderer, TextStandsOverThePictureFromTheTopLeft) {
  const TerminalColours colours = TerminalColours::kTrueColour;
  Vga vga;
  Paint(vga, {kBlack, kBlue}, [](int, int) { return std::uint8_t{1}; });
  HalfBlockRenderer renderer(colours);
  renderer.Resize(80, 24);
  ModelTerminal terminal(80, 24, colours);
  std::string bytes;
  renderer.Frame(vga, bytes);
  terminal.Feed(bytes);

  for (char c : std::string_view("Runtime error 002 at 0000:0110.\r\n")) vga.PutChar(static_cast<std::uint8_t>(c), 7);
  bytes.clear();
  renderer.Frame(vga, bytes);
  terminal.glyphs_written = 0;
  terminal.Feed(bytes);
  EXPECT_EQ(terminal.glyphs_written, 31) << "only the text's cells";
  std::string row;
  for (int column = 0; column < 31; ++column) {
    const ModelTerminal::Cell& cell = terminal.At(column, 0);
    row += cell.glyph;
    EXPECT_EQ(cell.fg, kDefault);
    EXPECT_EQ(cell.bg, kDefault);
  }
  EXPECT_EQ(row, "Runtime error 002 at 0000:0110.");
  // The left border stays black beside the text, the picture beyond it.
  EXPECT_EQ(terminal.Half(35, 0), 0x0000FF);
  EXPECT_EQ(terminal.Half(0, 2), 0);
  EXPECT_EQ(terminal.Half(10, 2), 0x0000FF);

  // The way out: default colours, the cursor shown below the text, the row cleared.
  bytes.clear();
  renderer.Park(vga.Text().CursorColumn(), vga.Text().CursorRow(), bytes);
  terminal.Feed(bytes);
  EXPECT_TRUE(terminal.cursor_visible);
  EXPECT_EQ(terminal.cursor_row, 1);
  EXPECT_EQ(terminal.cursor_column, 0);
  EXPECT_EQ(terminal.Half(10, 2), kDefault);
  EXPECT_EQ(terminal.Half(10, 4), 0x0000FF);
}

TEST(TerminalRenderer, TinyTerminalsDrawWhatFits) {
  Vga vga;
  Paint(vga, {kBlack, kRed, kGreen}, [](int x, int) { return static_cast<std::uint8_t>(1 + x % 2); });
  for (const auto& [columns, rows] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{7, 3},
                                      std::pair{1, 40}, std::pair{400, 2}, std::pair{500, 200}}) {
    SCOPED_TRACE(std::to_string(columns) + " x " + std::to_string(rows));
    HalfBlockRenderer renderer(TerminalColours::kTrueColour);
    renderer.Resize(columns, rows);
    std::string bytes;
    renderer.Frame(vga, bytes);
    if (columns == 0) {
      EXPECT_EQ(bytes, "");
      continue;
    }
    ModelTerminal terminal(columns, rows, TerminalColours::kTrueColour);
    terminal.Feed(bytes);
    EXPECT_EQ(terminal.glyphs_written, columns * rows);
    ExpectShows(terminal, renderer, vga, TerminalColours::kTrueColour);
  }
}

// A terminal may report any size up to 65535 x 65535 cells (one that lies,
// or one drawn in a font too small to see): at most 640 x 240 cells are
// drawn, centred, and the output and memory stay those of that size.
TEST(TerminalRenderer, HugeTerminalsGetACentredAreaOfTheLargestSizeDrawn) {
  Vga vga;
  Paint(vga, {kBlack, kRed, kGreen, kBlue},
        [](int x, int y) { return static_cast<std::uint8_t>(1 + (x / 7 + y / 5) % 3); });
  struct Case {
    int columns, rows;
    HalfBlockRenderer::Cells drawn;
  };
  for (const Case& c : {Case{640, 240, {0, 0, 640, 240}}, Case{641, 241, {0, 0, 640, 240}},
                        Case{1000, 300, {180, 30, 640, 240}}, Case{4000, 2000, {1680, 880, 640, 240}},
                        Case{65535, 65535, {32447, 32647, 640, 240}}, Case{65535, 24, {32447, 0, 640, 24}},
                        Case{80, 65535, {0, 32647, 80, 240}}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    HalfBlockRenderer renderer(TerminalColours::kTrueColour);
    renderer.Resize(c.columns, c.rows);
    EXPECT_EQ(renderer.Columns(), c.columns);
    EXPECT_EQ(renderer.Rows(), c.rows);
    const HalfBlockRenderer::Cells drawn = renderer.Drawn();
    EXPECT_EQ(drawn.left, c.drawn.left);
    EXPECT_EQ(drawn.top, c.drawn.top);
    ASSERT_EQ(drawn.columns, c.drawn.columns);
    ASSERT_EQ(drawn.rows, c.drawn.rows);

    std::string bytes;
    renderer.Frame(vga, bytes);
    EXPECT_LT(bytes.size(), std::size_t{640 * 240 * 56}) << "no more than the largest area drawn";
    ModelTerminal terminal(drawn.columns, drawn.rows, TerminalColours::kTrueColour, drawn.left, drawn.top);
    terminal.Feed(bytes);
    EXPECT_EQ(terminal.glyphs_written, drawn.columns * drawn.rows);
    ExpectShows(terminal, renderer, vga, TerminalColours::kTrueColour);
    // The picture at 4:3 in the middle of the area drawn.
    const HalfBlockRenderer::Area area = renderer.PictureArea();
    EXPECT_EQ(area.left + area.width / 2, drawn.left + drawn.columns / 2);
    EXPECT_NEAR(area.top_half + area.height_halves / 2.0, 2 * drawn.top + drawn.rows, 1.0);

    // A change sends only its cells, at their place in the terminal.
    SetEntry(vga, 2, kWhite);
    bytes.clear();
    renderer.Frame(vga, bytes);
    terminal.Feed(bytes);
    ExpectShows(terminal, renderer, vga, TerminalColours::kTrueColour);
    SetEntry(vga, 2, kGreen);

    // The room made for the picture: a line feed for each row drawn, from
    // the last row; what a taller terminal still shows is cleared.
    std::string room;
    renderer.MakeRoom(room);
    std::string expected = "\x1b[" + std::to_string(c.rows) + ";1H";
    for (int row = 0; row < drawn.rows; ++row) expected += "\r\n";
    if (drawn.rows < c.rows) expected += "\x1b[2J";
    EXPECT_EQ(room, expected);
  }
}

TEST(TerminalRenderer, RoomForThePictureIsALineFeedForEveryRow) {
  HalfBlockRenderer renderer(TerminalColours::kTrueColour);
  std::string room;
  renderer.MakeRoom(room);
  EXPECT_EQ(room, "") << "no size yet";
  renderer.Resize(80, 3);
  renderer.MakeRoom(room);
  EXPECT_EQ(room, "\x1b[3;1H\r\n\r\n\r\n");
}

TEST(TerminalRenderer, NearestOfThe256ColourSet) {
  struct Case {
    Rgb rgb;
    std::uint8_t index;
  };
  for (const Case& c : {Case{0x000000, 16}, Case{0xFFFFFF, 231}, Case{0xFF0000, 196}, Case{0x5F87AF, 67},
                        Case{0x808080, 244}, Case{0x0A0A0A, 232}, Case{0x303030, 236}, Case{0x640000, 52}}) {
    EXPECT_EQ(Nearest256(c.rgb), c.index) << std::hex << c.rgb;
  }
  EXPECT_EQ(ColoursFromEnvironment("truecolor"), TerminalColours::kTrueColour);
  EXPECT_EQ(ColoursFromEnvironment("24bit"), TerminalColours::kTrueColour);
  EXPECT_EQ(ColoursFromEnvironment(nullptr), TerminalColours::kPalette256);
  EXPECT_EQ(ColoursFromEnvironment("yes"), TerminalColours::kPalette256);
}

}  // namespace
}  // namespace vulqa

// The renderer as a unit: its bytes are played into a small model of a
// terminal, and what that terminal then shows is compared with the average
// of the pixels under each half cell, worked out the plain way (both in
// tests/model_terminal.h, which the fuzz target shares).
#include "hosts/terminal/half_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/model_terminal.h"

namespace vulqa {
namespace {

using testing::ExpectedHalf;
using testing::kDefault;
using testing::ModelTerminal;

// Plays the renderer's bytes into the model terminal, which must take them all.
void Play(ModelTerminal& terminal, std::string_view bytes) { EXPECT_TRUE(terminal.Feed(bytes)) << terminal.Problem(); }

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
        Play(terminal, bytes);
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
  Play(terminal, bytes);
  EXPECT_EQ(terminal.glyphs_written, 40 * 12) << "the first frame draws every cell";
  // Between frames the hidden cursor waits in the top-left corner: a
  // terminal made shorter (xterm) keeps the rows from the cursor's up and
  // drops the others, where a cursor lower down would push the picture's
  // top rows into its scrollback, to be found there after the end.
  const auto expect_cursor_home = [](const ModelTerminal& t) {
    EXPECT_EQ(t.cursor_row, 0) << "the cursor's row after a frame";
    EXPECT_EQ(t.cursor_column, 0) << "the cursor's column after a frame";
  };
  expect_cursor_home(terminal);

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
  Play(terminal, bytes);
  EXPECT_EQ(terminal.glyphs_written, 16 * 6);
  ExpectShows(terminal, renderer, vga, colours);
  expect_cursor_home(terminal);

  // Every entry moves one down: the screen follows.
  for (int step = 0; step < 3; ++step) {
    const ColourTable before = vga.Colours();
    for (std::size_t e = 0; e < 256; ++e) SetEntry(vga, static_cast<std::uint8_t>(e), before[(e + 1) % 256]);
    bytes.clear();
    renderer.Frame(vga, bytes);
    Play(terminal, bytes);
    ExpectShows(terminal, renderer, vga, colours);
  }

  // A new size draws everything anew, on a terminal that may have lost it all.
  renderer.Resize(30, 10);
  ModelTerminal resized(30, 10, colours);
  bytes.clear();
  renderer.Frame(vga, bytes);
  Play(resized, bytes);
  EXPECT_EQ(resized.glyphs_written, 30 * 10);
  ExpectShows(resized, renderer, vga, colours);
  expect_cursor_home(resized);

  // So does a terminal whose contents are unknown (back from a suspend).
  renderer.Invalidate();
  bytes.clear();
  renderer.Frame(vga, bytes);
  ModelTerminal fresh(30, 10, colours);
  Play(fresh, bytes);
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
  Play(terminal, bytes);

  for (char c : std::string_view("Runtime error 002 at 0000:0110.\r\n")) vga.PutChar(static_cast<std::uint8_t>(c), 7);
  bytes.clear();
  renderer.Frame(vga, bytes);
  terminal.glyphs_written = 0;
  Play(terminal, bytes);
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
  Play(terminal, bytes);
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
    Play(terminal, bytes);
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
    Play(terminal, bytes);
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
    Play(terminal, bytes);
    ExpectShows(terminal, renderer, vga, TerminalColours::kTrueColour);
    EXPECT_EQ(terminal.cursor_row, 0) << "the cursor waits on the terminal's top row, not the area's";
    EXPECT_EQ(terminal.cursor_column, 0);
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
  // Worked out by hand. Ties: red 115 lies halfway between the cube's 95
  // and 135 (the later, 135, wins); grey 4 halfway between the cube's 0 and
  // the ramp's 8 (the cube wins); grey 13 between the ramp's 8 and 18.
  for (const Case& c : {Case{0x000000, 16}, Case{0xFFFFFF, 231}, Case{0xFF0000, 196}, Case{0x5F87AF, 67},
                        Case{0x808080, 244}, Case{0x0A0A0A, 232}, Case{0x303030, 236}, Case{0x640000, 52},
                        Case{0x730000, 88}, Case{0x040404, 16}, Case{0x0D0D0D, 233}, Case{0x737373, 243},
                        Case{0xEEEEEE, 255}, Case{0x2FFFFF, 51}, Case{0x30FFFF, 87},
                        Case{0x0C0C0C, 232}}) {
    EXPECT_EQ(Nearest256(c.rgb), c.index) << std::hex << c.rgb;
    // The plain search the model terminal checks the renderer with.
    EXPECT_EQ(testing::NearestOfTheSet(c.rgb), c.index) << std::hex << c.rgb;
    EXPECT_EQ(testing::SetColour(c.index), static_cast<std::int64_t>(Palette256Colour(c.index))) << int{c.index};
  }
  // Beyond the hand-worked few, the plain search decides: every grey, every
  // level of each channel alone, and a spread of colours between.
  std::vector<Rgb> colours;
  for (Rgb v = 0; v < 256; ++v) {
    colours.insert(colours.end(), {v << 16 | v << 8 | v, v << 16, v << 8, v, v << 16 | (255 - v) << 8 | v / 2,
                                   (v ^ 0x55) << 16 | v << 8 | (v + 1) / 2});
  }
  for (std::uint32_t seed = 1; colours.size() < 20'000;) colours.push_back((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFFFF);
  int wrong = 0;
  for (const Rgb rgb : colours) {
    if (Nearest256(rgb) != testing::NearestOfTheSet(rgb) && wrong++ < 5) {
      ADD_FAILURE() << std::hex << rgb << ": " << std::dec << int{Nearest256(rgb)} << ", the nearest is "
                    << testing::NearestOfTheSet(rgb);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ColoursFromEnvironment("truecolor"), TerminalColours::kTrueColour);
  EXPECT_EQ(ColoursFromEnvironment("24bit"), TerminalColours::kTrueColour);
  EXPECT_EQ(ColoursFromEnvironment(nullptr), TerminalColours::kPalette256);
  EXPECT_EQ(ColoursFromEnvironment("yes"), TerminalColours::kPalette256);
}

}  // namespace
}  // namespace vulqa

// One frame of the window, as both toolkits draw it: which rectangles a
// frame puts and what its pixels hold, driven through a run of adapter
// states into a plain buffer (no X server); and the size the window opens at.
#include "hosts/window/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "hosts/host.h"
#include "hosts/window/scale.h"
#include "machine/vga.h"

namespace vulqa {

// Rectangles as numbers where a check fails.
void PrintTo(const ScreenRect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}

namespace {

TEST(OpeningWindow, IsTheLargestWholeMultipleOf640x480ThatFitsCentred) {
  struct Case {
    ScreenRect usable, expected;
  };
  const Case cases[] = {
      // Smaller than the base size: the base size all the same, centred
      // ((639 - 640) / 2 rounds to 0), hanging over the edge.
      {{0, 0, 639, 479}, {0, 0, 640, 480}},
      {{0, 0, 0, 0}, {-320, -240, 640, 480}},
      // One pixel short of twice in one direction or the other: once.
      {{0, 0, 1280, 959}, {320, 239, 640, 480}},
      {{0, 0, 1279, 960}, {319, 240, 640, 480}},
      {{0, 0, 1919, 1439}, {319, 239, 1280, 960}},
      // Exact multiples fill the desktop.
      {{0, 0, 640, 480}, {0, 0, 640, 480}},
      {{0, 0, 1280, 960}, {0, 0, 1280, 960}},
      {{0, 0, 2560, 1920}, {0, 0, 2560, 1920}},
      // The height decides on a wide screen: 2160 / 480 is 4, 3840 / 640 is 6.
      {{0, 0, 3840, 2160}, {640, 120, 2560, 1920}},
      {{0, 0, 1280, 1024}, {0, 32, 1280, 960}},
      // A panel on top: centred on what is left below it, 27 + 93 / 2.
      {{0, 27, 1920, 1053}, {320, 73, 1280, 960}},
      // A second monitor to the right of the first.
      {{1920, 0, 1280, 1024}, {1920, 32, 1280, 960}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpeningWindow(c.usable), c.expected)
        << c.usable.x << "," << c.usable.y << " " << c.usable.width << "x" << c.usable.height;
  }
}

// A picture whose source rows come in bands of 20, each with 16 colour
// indices of its own (band b: 16 b to 16 b + 15), so that a colour change
// belongs to known rows; and a colour table whose entries all differ.
void LoadPicture(Vga& adapter) {
  adapter.Out(DacWriteIndex, 0);
  for (int i = 0; i < 256; ++i) {
    adapter.Out(DacData, static_cast<std::uint8_t>(i % 64));
    adapter.Out(DacData, static_cast<std::uint8_t>((i * 5 + i / 64) % 64));
    adapter.Out(DacData, static_cast<std::uint8_t>(63 - (i * 3) % 64));
  }
  const std::span<std::uint8_t, FrameBufferSize> pixels = adapter.FrameBufferForWriting();
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      pixels[static_cast<std::size_t>(y * PictureWidth + x)] = static_cast<std::uint8_t>(16 * (y / 20) + (x + y) % 16);
    }
  }
}

// New pixels in source row `row` alone (the adapter told so).
void NewRow(Vga& adapter, int row) {
  std::uint8_t* pixels = adapter.RowsForWriting(row, 1).data() + row * PictureWidth;
  for (int x = 0; x < PictureWidth; x += 3) pixels[x] = static_cast<std::uint8_t>(pixels[x] ^ 0x0F);
}

// The window's pixels in one format: each channel a byte at its shift.
struct Format {
  const char* name;
  int red_shift, green_shift, blue_shift;
  std::uint32_t alpha;
};

// The colour table in `format`: each 6-bit channel v as the 8-bit
// (v * 255 + 31) / 63, rounded to nearest.
std::array<std::uint32_t, 256> Colours(const Vga& adapter, const Format& format) {
  std::array<std::uint32_t, 256> colours{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Colour c = adapter.Colours()[i];
    auto eight = [](std::uint32_t v) { return (v * 255 + 31) / 63; };
    colours[i] = eight(c.red) << format.red_shift | eight(c.green) << format.green_shift |
                 eight(c.blue) << format.blue_shift | format.alpha;
  }
  return colours;
}

constexpr std::uint32_t kStale = 0x5A5A5A5Au;  // what the window's pixels hold before anything of ours
constexpr int kPadding = 5;                    // pixels beyond each row's end, which nothing writes

// The window's pixels as they should be, drawn from scratch: black
// everywhere, and in picture mode a fresh scaler's whole picture on `area`.
std::vector<std::uint32_t> Reference(const Vga& adapter, const Format& format, int width, int height,
                                     ScreenRect area) {
  const std::size_t pitch = static_cast<std::size_t>(width + kPadding);
  std::vector<std::uint32_t> pixels(pitch * static_cast<std::size_t>(height), kStale);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x)] = format.alpha;
  }
  if (adapter.Mode() == PictureMode) {
    PictureScaler scaler;
    const std::array<std::uint32_t, 256> colours = Colours(adapter, format);
    scaler.Draw(adapter.FrameBuffer(), colours.data(), pixels.data(), pitch, area);
  }
  return pixels;
}

// The window's sizes below and their 4:3 areas, worked out by hand:
// 700 x 480 is 480 high, so 640 wide, (700 - 640) / 2 = 30 from the left;
// 1000 x 600 is 600 high, 800 wide, 100 from the left.
//
// Which screen rows show a source row, at 480 high: the 200 rows are blown
// up 3 times to 600, and screen row i samples blown-up row
// p = (i + 1/2) * 600 / 480 - 1/2 = 1.25 i + 0.125, between k = floor(p)
// and k + 1 (a fraction of 1/8, 3/8, 5/8 or 7/8, never a whole row), so it
// shows source row r when k is 3r - 1 (the seam with row r - 1) to 3r + 2
// (the seam with row r + 1, or r alone): 2.4 r - 0.9 <= i < 2.4 r + 2.3.
// Row 0: screen rows 0 to 2; row 100: 240 to 242; row 199: 477 to 479 (the
// last rows, 478 and 479, sample past 597: row 199 repeated); rows 100 to
// 119, a band: 240 to ceil(2.4 * 119 + 2.3) - 1 = 287, 48 rows.
// At 600 high the blow-up is exact (3 times, no seams): row r is screen
// rows 3r to 3r + 2, row 100 is 300 to 302.
TEST(WindowFrame, DrawsAndPutsWhatChangedAndTheWholeWindowWhenItMust) {
  struct Step {
    const char* what;
    void (*change)(Vga&);
    int width, height;
    bool whole_asked = false;  // the window asks for it drawn whole (an expose, new pixels)
    bool given_up = false;     // the frame begins but is never drawn (no pixels to be had)
    bool whole = false;        // what the frame says it drew
    std::vector<ScreenRect> rects = {};
  };
  const Step steps[] = {
      // The first frame: the bars not drawn yet, so whole though not asked.
      {"the picture, first",
       [](Vga& a) {
         a.SetMode(PictureMode);
         LoadPicture(a);
       },
       700, 480, false, false, true, {{0, 0, 700, 480}}},
      {"nothing changed", [](Vga&) {}, 700, 480, false, false, false, {}},
      {"row 100 changed", [](Vga& a) { NewRow(a, 100); }, 700, 480, false, false, false, {{30, 240, 640, 3}}},
      {"the first and the last row changed",
       [](Vga& a) {
         NewRow(a, 0);
         NewRow(a, 199);
       },
       700, 480, false, false, false, {{30, 0, 640, 3}, {30, 477, 640, 3}}},
      {"a colour of band 5 (rows 100 to 119)",
       [](Vga& a) {
         a.Out(DacWriteIndex, 16 * 5 + 3);
         a.Out(DacData, 1);
         a.Out(DacData, 2);
         a.Out(DacData, 3);
       },
       700, 480, false, false, false, {{30, 240, 640, 48}}},
      // Text mode: the area cleared (its text goes to the terminal), the bars as they were.
      {"text mode", [](Vga& a) { a.SetMode(ColourTextMode); }, 700, 480, false, false, false, {{30, 0, 640, 480}}},
      {"text written", [](Vga& a) { a.PutChar('A', 0x07); }, 700, 480, false, false, false, {{30, 0, 640, 480}}},
      // The picture again: the area held text, so every row is drawn, but not the bars.
      {"back to the picture",
       [](Vga& a) {
         a.SetMode(PictureMode);
         LoadPicture(a);
       },
       700, 480, false, false, false, {{30, 0, 640, 480}}},
      {"row 100 changed over the picture again", [](Vga& a) { NewRow(a, 100); }, 700, 480, false, false, false,
       {{30, 240, 640, 3}}},
      // A new area: drawn whole though the window did not ask.
      {"a new size", [](Vga&) {}, 1000, 600, false, false, true, {{0, 0, 1000, 600}}},
      {"row 100 at the new size", [](Vga& a) { NewRow(a, 100); }, 1000, 600, false, false, false,
       {{100, 300, 800, 3}}},
      {"a redraw asked", [](Vga&) {}, 1000, 600, true, false, true, {{0, 0, 1000, 600}}},
      {"a redraw asked with row 100 changed", [](Vga& a) { NewRow(a, 100); }, 1000, 600, true, false, true,
       {{0, 0, 1000, 600}}},
      // A frame given up halfway: its changes are counted drawn, yet not
      // in the pixels; the next frame draws the whole picture (the bars stand).
      {"a frame given up with row 150 changed", [](Vga& a) { NewRow(a, 150); }, 1000, 600, false, true},
      {"the frame after it", [](Vga&) {}, 1000, 600, false, false, false, {{100, 0, 800, 600}}},
      {"nothing changed after that", [](Vga&) {}, 1000, 600, false, false, false, {}},
      // Given up in text mode, and the picture back at the next frame.
      {"text mode, given up", [](Vga& a) { a.SetMode(ColourTextMode); }, 1000, 600, false, true},
      {"the picture after it",
       [](Vga& a) {
         a.SetMode(PictureMode);
         LoadPicture(a);
       },
       1000, 600, false, false, false, {{100, 0, 800, 600}}},
  };
  const Format formats[] = {{"the shared image's, no alpha", 16, 8, 0, 0u},
                            {"red in the low byte, alpha set", 0, 8, 16, 0xFF000000u}};
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    Vga adapter;
    AdapterChanges changes;
    WindowFrame frame;
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.change(adapter);
      const std::size_t pitch = static_cast<std::size_t>(step.width + kPadding);
      if (step.width != width || step.height != height || step.whole_asked) {
        // New pixels (or pixels the window lost) hold nothing of ours.
        width = step.width;
        height = step.height;
        pixels.assign(pitch * static_cast<std::size_t>(height), kStale);
      }
      frame.Begin();
      if (!step.given_up) {
        const WindowFrame::Drawn drawn = frame.Draw(
            adapter, changes,
            WindowPixels{pixels.data(), pitch, width, height, format.red_shift, format.green_shift, format.blue_shift,
                         format.alpha},
            step.whole_asked);
        EXPECT_EQ(drawn.whole, step.whole);
        EXPECT_EQ(std::vector<ScreenRect>(drawn.rects.begin(), drawn.rects.end()), step.rects);
        const ScreenRect area = width == 700 ? ScreenRect{30, 0, 640, 480} : ScreenRect{100, 0, 800, 600};
        const std::vector<std::uint32_t> expected = Reference(adapter, format, width, height, area);
        int wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) wrong += pixels[i] != expected[i];
        EXPECT_EQ(wrong, 0) << "pixels unlike the frame drawn from scratch";
      }
      changes.Drawn(adapter);
    }
  }
}

// The picture after text is drawn whole, not only what the adapter says
// changed: the area was cleared. (The adapter's own mode set tells of every
// row; this one, as it was before the text, tells of none.)
TEST(WindowFrame, DrawsThePictureWholeAfterTextWhatTheAdapterSaysOfItsRows) {
  const Format format{"the shared image's", 16, 8, 0, 0u};
  Vga adapter;
  adapter.SetMode(PictureMode);
  LoadPicture(adapter);
  const Vga picture = adapter;
  AdapterChanges changes;
  WindowFrame frame;
  std::vector<std::uint32_t> pixels((640 + kPadding) * 480, kStale);
  const WindowPixels target{pixels.data(), 640 + kPadding, 640, 480, 16, 8, 0, 0u};
  for (const bool text : {false, true, false}) {
    SCOPED_TRACE(text ? "text" : "the picture");
    if (text) {
      adapter.SetMode(ColourTextMode);
    } else {
      adapter = picture;
    }
    frame.Begin();
    const WindowFrame::Drawn drawn = frame.Draw(adapter, changes, target, false);
    changes.Drawn(adapter);
    ASSERT_EQ(drawn.rects.size(), 1u);
    EXPECT_EQ(drawn.rects[0], (ScreenRect{0, 0, 640, 480}));
    EXPECT_TRUE(pixels == Reference(adapter, format, 640, 480, ScreenRect{0, 0, 640, 480}));
  }
}

// Without Begin the frame knows nothing of the last one, and draws every row.
TEST(WindowFrame, DrawsTheWholePictureWithoutBegin) {
  Vga adapter;
  adapter.SetMode(PictureMode);
  LoadPicture(adapter);
  AdapterChanges changes;
  WindowFrame frame;
  std::vector<std::uint32_t> pixels(640 * 480, kStale);
  const WindowPixels target{pixels.data(), 640, 640, 480};
  frame.Begin();
  frame.Draw(adapter, changes, target, false);
  changes.Drawn(adapter);
  NewRow(adapter, 100);
  const WindowFrame::Drawn drawn = frame.Draw(adapter, changes, target, false);
  EXPECT_FALSE(drawn.whole);
  const std::vector<ScreenRect> whole_picture = {{0, 0, 640, 480}};
  EXPECT_EQ(std::vector<ScreenRect>(drawn.rects.begin(), drawn.rects.end()), whole_picture);
}

}  // namespace
}  // namespace vulqa

// What every screen shares: the colour table as 8-bit RGB, and the 4:3 area
// a VGA monitor's picture takes on a window of pixels or a terminal of half cells.
#include "machine/colours.h"

#include <gtest/gtest.h>

namespace vulqa {
namespace {

TEST(FourByThree, LargestCentredArea) {
  struct Case {
    int width, height;
    ScreenRect expected;
  };
  const Case cases[] = {
      {640, 480, {0, 0, 640, 480}},     {1280, 960, {0, 0, 1280, 960}},  {1920, 1080, {240, 0, 1440, 1080}},
      {1000, 500, {166, 0, 667, 500}},  {640, 800, {0, 160, 640, 480}},  {801, 600, {0, 0, 800, 600}},
      {320, 200, {26, 0, 267, 200}},    {0, 480, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FourByThreeArea(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

// The same fit on a terminal: half cells of a cell's width and half its
// height, each side rounded to the nearest half cell.
TEST(FourByThree, UnitsOfAnyShape) {
  struct Case {
    int width, height, unit_width, unit_height;
    ScreenRect expected;
  };
  const Case cases[] = {
      {80, 48, 2, 2, {8, 0, 64, 48}},    // square half cells: as on a window
      {80, 48, 18, 20, {4, 0, 71, 48}},  // 9 x 20 cells: 48 half rows of 10 px, 640 px across is 71.1 cells
      {80, 100, 16, 16, {0, 20, 80, 60}},
      {100, 48, 12, 24, {0, 5, 100, 38}},  // 1200 px across wants 900 px down: 37.5 half rows, rounded up
      {0, 48, 2, 2, {}},
      {80, 48, 0, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FourByThreeArea(c.width, c.height, c.unit_width, c.unit_height), c.expected)
        << c.width << "x" << c.height << " of " << c.unit_width << "x" << c.unit_height;
  }
}

// The fit for shapes other than 4:3: the converter's image of w x h placed in
// the picture's 320 x 200 pixels of 5 x 6 (1.2 times as tall as wide); exact
// halves are rounded up, never as a floating-point error falls.
TEST(FourByThree, AnyShapeInAnyUnits) {
  struct Case {
    int width, height, unit_width, unit_height, shape_width, shape_height;
    ScreenRect expected;
  };
  const Case cases[] = {
      {320, 200, 5, 6, 4, 3, {0, 0, 320, 200}},     // 4:3 fills the screen
      {320, 200, 5, 6, 300, 400, {70, 0, 180, 200}},  // 3:4: 320 * 3/4 * 3/4 = 180 across
      {320, 200, 5, 6, 49, 96, {98, 0, 123, 200}},  // 200 * 6/5 * 49/96 = 122.5 across
      {320, 200, 5, 6, 64, 3, {0, 93, 320, 13}},    // 320 * 5/6 * 3/64 = 12.5 down
      {320, 200, 5, 6, 100000, 1, {0, 100, 320, 0}},  // thinner than a unit: nothing
      {640, 480, 1, 1, 0, 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitArea(c.width, c.height, c.unit_width, c.unit_height, c.shape_width, c.shape_height), c.expected)
        << c.shape_width << ":" << c.shape_height << " in " << c.width << "x" << c.height << " of " << c.unit_width
        << "x" << c.unit_height;
  }
}

TEST(ColourTable, SixBitIntensitiesAsEightBitRgb) {
  ColourTable table{};
  table[1] = Colour{63, 0, 31};
  table[2] = Colour{1, 62, 32};
  table[3] = Colour{64 + 63, 64, 128 + 31};  // only the low six bits count, as in the adapter
  const std::array<std::uint32_t, 256> rgb = ColourTableRgb32(table);
  EXPECT_EQ(rgb[0], 0xFF000000u);
  EXPECT_EQ(rgb[1], 0xFFFF007Du);
  EXPECT_EQ(rgb[2], 0xFF04FB82u);
  EXPECT_EQ(rgb[3], rgb[1]);
  for (std::uint8_t v = 0; v < 64; ++v) EXPECT_EQ(Intensity8(v), (v * 255 + 31) / 63);
  EXPECT_EQ(Red8(rgb[1]), 0xFF);
  EXPECT_EQ(Green8(rgb[1]), 0x00);
  EXPECT_EQ(Blue8(rgb[1]), 0x7D);
  // The same, as bytes in a palette's order: entry 2 at bytes 6 to 8.
  const std::array<std::uint8_t, 768> bytes = ColourTableRgb24(table);
  EXPECT_EQ((std::array{bytes[0], bytes[1], bytes[2]}), (std::array<std::uint8_t, 3>{0x00, 0x00, 0x00}));
  EXPECT_EQ((std::array{bytes[3], bytes[4], bytes[5]}), (std::array<std::uint8_t, 3>{0xFF, 0x00, 0x7D}));
  EXPECT_EQ((std::array{bytes[6], bytes[7], bytes[8]}), (std::array<std::uint8_t, 3>{0x04, 0xFB, 0x82}));
  EXPECT_EQ((std::array{bytes[9], bytes[10], bytes[11]}), (std::array<std::uint8_t, 3>{0xFF, 0x00, 0x7D}));
}

}  // namespace
}  // namespace vulqa

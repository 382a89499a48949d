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
}

}  // namespace
}  // namespace vulqa

// The picture's sharpness on screen: a scaler that keeps every pixel sharp and every row and column the same size.
#include "hosts/window/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vulqa {
namespace {

// How much of the screen each source pixel gets along one axis.
std::vector<double> Coverage(const std::vector<ScaleTap>& taps, int source) {
  std::vector<double> coverage(static_cast<std::size_t>(source), 0.0);
  for (const ScaleTap& tap : taps) {
    coverage[tap.first] += (256 - tap.weight) / 256.0;
    if (tap.weight != 0) coverage.at(tap.first + 1u) += tap.weight / 256.0;
  }
  return coverage;
}

TEST(ScaleTaps, EverySourcePixelGetsTheSameSizeAndSeamsAloneAreBlended) {
  struct Case {
    int source, screen;
  };
  // 640 x 480 (rows 2.4 pixels tall), the next multiples, odd sizes, full HD and 4K heights.
  const Case cases[] = {{200, 480}, {320, 640}, {200, 960}, {320, 1280}, {200, 525},
                        {320, 700}, {200, 1080}, {320, 1440}, {200, 2160}, {320, 333}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.screen);
    const std::vector<ScaleTap> taps = ScaleTaps(c.source, c.screen);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(c.screen));
    const double ideal = static_cast<double>(c.screen) / c.source;
    // Nearest scaling would give rows of 2 and 3 pixels at 480 (0.6 off); we stay within a fifth.
    for (double size : Coverage(taps, c.source)) EXPECT_NEAR(size, ideal, 0.2);
    int pure = 0;
    for (std::size_t i = 0; i < taps.size(); ++i) {
      if (taps[i].weight == 0) ++pure;
      EXPECT_LT(taps[i].weight, 256);
      if (i > 0) {
        // In order, nothing skipped or doubled back.
        EXPECT_GE(taps[i].first, taps[i - 1].first);
        EXPECT_LE(taps[i].first, taps[i - 1].first + 1);
      }
    }
    EXPECT_EQ(taps.front().first, 0);
    EXPECT_EQ(taps.back().first + (taps.back().weight != 0 ? 1 : 0), c.source - 1);
    // Sharp: a blend only where one source pixel meets the next, at most one per seam.
    EXPECT_LE(c.screen - pure, c.source - 1);
    if (c.screen >= 2 * c.source) {
      EXPECT_GE(pure, c.screen / 2);
    }
  }
}

TEST(PictureScaler, DrawsTheFrameBufferThroughTheColoursIntoItsAreaOnly) {
  // A checkerboard of single pixels in two colours, the hardest case for
  // sharpness, with a few marked pixels to catch a mirrored or shifted picture.
  std::vector<std::uint8_t> pixels(320 * 200);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>((x + y) % 2);
  }
  pixels[0] = 2;                // top left
  pixels[319] = 3;              // top right
  pixels[199 * 320] = 4;        // bottom left
  pixels[199 * 320 + 319] = 5;  // bottom right
  std::uint32_t colours[256] = {0x00000000u, 0x00FFFFFFu, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFF00u};
  constexpr std::uint32_t kUntouched = 0xDEADBEEFu;

  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{640, 480}, Case{1000, 500}, Case{700, 600}, Case{1280, 960}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    std::vector<std::uint32_t> target(static_cast<std::size_t>(c.width * c.height), kUntouched);
    const ScreenRect area = FourByThreeArea(c.width, c.height);
    PictureScaler scaler;
    scaler.Draw(pixels, colours, target.data(), static_cast<std::size_t>(c.width), area);
    scaler.Draw(pixels, colours, target.data(), static_cast<std::size_t>(c.width), area);  // reused layout
    auto at = [&](int x, int y) { return target[static_cast<std::size_t>(y * c.width + x)]; };

    // Outside the area nothing is written (the host draws the bars).
    int outside_written = 0, inside_untouched = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool inside = x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
        if (inside && at(x, y) == kUntouched) ++inside_untouched;
        if (!inside && at(x, y) != kUntouched) ++outside_written;
      }
    }
    EXPECT_EQ(outside_written, 0);
    EXPECT_EQ(inside_untouched, 0);

    // The centre of every source pixel shows its colour exactly.
    int wrong = 0;
    for (int sy = 0; sy < 200; ++sy) {
      for (int sx = 0; sx < 320; ++sx) {
        const int x = area.x + static_cast<int>((sx + 0.5) * area.width / 320);
        const int y = area.y + static_cast<int>((sy + 0.5) * area.height / 200);
        if (at(x, y) != colours[pixels[static_cast<std::size_t>(sy * 320 + sx)]]) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);

    // Sharp: most of the area is one of the two colours exactly, not a mix.
    int exact = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
      for (int x = area.x; x < area.x + area.width; ++x) exact += at(x, y) == colours[0] || at(x, y) == colours[1];
    }
    EXPECT_GT(exact, area.width * area.height * 3 / 10);  // a linear scaler leaves next to none
  }
}

}  // namespace
}  // namespace vulqa

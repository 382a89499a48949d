// The picture's sharpness on screen: a scaler that keeps every pixel sharp and every row and column the same size.
#include "hosts/window/scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace vulqa {
namespace {

// The taps by the scaler's definition, worked out here apart from the
// scaler: the picture is blown up by the smallest whole number `factor` that
// makes it at least as large as the screen (each source pixel becomes
// `factor` pixels); screen pixel i samples the blown-up picture at its
// centre, (i + 1/2) * big / screen, less half a pixel (pixel centres sit at
// k + 1/2), no lower than 0; between the blown-up pixels k = floor(p) and
// k + 1 (the last one repeated at the edge) it is a linear blend by the
// fraction p - k, in 256ths rounded to nearest, a half up. A blend of two
// blown-up pixels of the same source pixel is that pixel; one of 256/256 is
// the second pixel alone.
std::vector<ScaleTap> DefinedTaps(int source, int screen) {
  const long factor = (screen + source - 1) / source;  // ceil(screen / source)
  const long big = static_cast<long>(source) * factor;
  std::vector<ScaleTap> taps;
  for (long i = 0; i < screen; ++i) {
    // p = numerator / denominator, exactly.
    const long denominator = 2L * screen;
    const long numerator = std::max(0L, (2 * i + 1) * big - screen);
    const long k = numerator / denominator;
    const long remainder = numerator - k * denominator;  // p - k = remainder / denominator
    const long left = k / factor, right = std::min(k + 1, big - 1) / factor;
    // Nearest 256th of remainder / denominator, a half up: floor(x + 1/2).
    const long weight = (2 * 256 * remainder + denominator) / (2 * denominator);
    ScaleTap tap{static_cast<std::uint16_t>(left), 0};
    if (left != right && weight == 256) tap.first = static_cast<std::uint16_t>(right);
    if (left != right && weight != 256) tap.weight = static_cast<std::uint16_t>(weight);
    taps.push_back(tap);
  }
  return taps;
}

// How much of the screen each source pixel gets along one axis.
std::vector<double> Coverage(const std::vector<ScaleTap>& taps, int source) {
  std::vector<double> coverage(static_cast<std::size_t>(source), 0.0);
  for (const ScaleTap& tap : taps) {
    coverage[tap.first] += (256 - tap.weight) / 256.0;
    if (tap.weight != 0) coverage.at(tap.first + 1u) += tap.weight / 256.0;
  }
  return coverage;
}

// Seam weights worked out by hand, where rounding them any other way shows.
// 200 rows on 480: blown up 3 times to 600, screen pixel i samples
// 1.25 i + 0.125: 2.625 is 5/8 into blown-up pixels 2 (row 0) and 3 (row 1),
// 160/256; 5.125 is 1/8 into 5 (row 1) and 6 (row 2), 32/256; 8.875, 224; 11.375, 96.
// 320 columns on 700: blown up 3 times to 960, pixel i samples
// (i + 1/2) 960/700 - 1/2: i = 2 gives 2 + 13/14, 237.71/256, rounded to
// 238 (cut off it would be 237); i = 4: 5 + 47/70, 171.89 -> 172; i = 6:
// 8 + 29/70, 106.06 -> 106; i = 8: 11 + 11/70, 40.23 -> 40.
// 200 rows on 277: blown up twice to 400; i = 2 samples 3 + 61/554, 28.19 ->
// 28; i = 4 samples 5 + 553/554, 255.54/256, which rounds to all of the next
// row: row 3 alone, not row 2 blended by 255; i = 5: 7 + 245/554, 113.21 -> 113.
TEST(ScaleTaps, SeamWeightsAreTheNearest256thOfWhereAScreenPixelFalls) {
  struct Case {
    int source, screen;
    std::size_t from;
    std::vector<ScaleTap> taps;  // the taps of screen pixels from, from + 1, ...
  };
  const Case cases[] = {
      {200, 480, 0, {{0, 0}, {0, 0}, {0, 160}, {1, 0}, {1, 32}, {2, 0}, {2, 0}, {2, 224}, {3, 0}, {3, 96}, {4, 0},
                     {4, 0}, {5, 0}}},
      // The last rows: 596 + 3/8 blends rows 198 and 199 by 96; 597.625 and
      // 598.875 fall within row 199's own pixels, the last one repeated.
      {200, 480, 477, {{198, 96}, {199, 0}, {199, 0}}},
      {320, 700, 0, {{0, 0}, {0, 0}, {0, 238}, {1, 0}, {1, 172}, {2, 0}, {2, 106}, {3, 0}, {3, 40}, {4, 0}, {4, 0},
                     {5, 0}}},
      {200, 277, 2, {{1, 28}, {2, 0}, {3, 0}, {3, 113}, {4, 0}}},
      // Whole multiples: no seams at all.
      {320, 640, 0, {{0, 0}, {0, 0}, {1, 0}, {1, 0}, {2, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " -> " << c.screen << " from " << c.from);
    const std::vector<ScaleTap> taps = ScaleTaps(c.source, c.screen);
    ASSERT_GE(taps.size(), c.from + c.taps.size());
    for (std::size_t i = 0; i < c.taps.size(); ++i) {
      EXPECT_EQ(taps[c.from + i].first, c.taps[i].first) << "screen pixel " << c.from + i;
      EXPECT_EQ(taps[c.from + i].weight, c.taps[i].weight) << "screen pixel " << c.from + i;
    }
    EXPECT_TRUE(DefinedTaps(c.source, c.screen) == taps) << "the test's own definition disagrees";
  }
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
    // Every tap exactly as defined, rounding included.
    const std::vector<ScaleTap> defined = DefinedTaps(c.source, c.screen);
    int wrong = 0;
    for (std::size_t i = 0; i < taps.size(); ++i) wrong += !(taps[i] == defined[i]);
    EXPECT_EQ(wrong, 0) << "taps unlike their definition";
    const double ideal = static_cast<double>(c.screen) / c.source;
    // Nearest scaling would give rows of 2 and 3 pixels at 480 (0.6 off); the
    // blend keeps every pixel within 0.19 of its share (0.15 at 480, 0.1875 at 700).
    for (double size : Coverage(taps, c.source)) EXPECT_NEAR(size, ideal, 0.1875);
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

TEST(Blend, WeighsEachChannelApartAndKeepsAColourBlendedWithItself) {
  struct Case {
    std::uint32_t a, b, weight, expected;
  };
  const Case cases[] = {
      {0x12345678u, 0x9ABCDEF0u, 0, 0x12345678u},    // no weight: the first pixel exactly
      {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},    // a colour with itself stays, at every weight
      {0xFFFFFFFFu, 0xFFFFFFFFu, 255, 0xFFFFFFFFu},
      {0x80808080u, 0x80808080u, 128, 0x80808080u},
      {0x00000000u, 0xFFFFFFFFu, 128, 0x7F7F7F7Fu},  // halfway, rounded down
      {0x00000000u, 0xFFFFFFFFu, 255, 0xFEFEFEFEu},  // the weight is the second pixel's share
      {0xFFFFFFFFu, 0x00000000u, 1, 0xFEFEFEFEu},
      {0x00FF00FFu, 0xFF00FF00u, 64, 0x3FBF3FBFu},   // no carry from one channel into the next
      {0x01020304u, 0x05060708u, 128, 0x03040506u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b << " by " << std::dec << c.weight);
    EXPECT_EQ(Blend(c.a, c.b, c.weight), c.expected);
    if (c.weight == 0) continue;
    // The row blend gives the same in its wide steps and in its tail.
    constexpr std::size_t kCount = 11;
    const std::vector<std::uint32_t> upper(kCount, c.a), lower(kCount, c.b);
    std::vector<std::uint32_t> out(kCount);
    BlendRows(upper.data(), lower.data(), c.weight, out.data(), kCount);
    EXPECT_EQ(out, std::vector<std::uint32_t>(kCount, c.expected));
  }
}

TEST(BlendRows, IsBlendForEveryWeightAndChannelValue) {
  std::vector<std::uint32_t> upper(1024), lower(1024), out(1024);
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    upper[i] = state;
    lower[i] = state * 2654435761u;
  }
  for (std::uint32_t weight = 1; weight < 256; ++weight) {
    BlendRows(upper.data(), lower.data(), weight, out.data(), out.size());
    int wrong = 0;
    for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != Blend(upper[i], lower[i], weight);
    EXPECT_EQ(wrong, 0) << "weight " << weight;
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

// A picture in bands of ten rows, each band with twelve colour indices of its
// own, and colours of every channel value, so that a colour change belongs to
// known rows and a wrong blend or a wrong source pixel shows.
struct Banded {
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 200);
  std::uint32_t colours[256] = {};
  Banded() {
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) pixels[static_cast<std::size_t>(y * 320 + x)] = static_cast<std::uint8_t>(y / 10 * 12 + (x * 7 + y) % 12);
    }
    std::uint32_t state = 7;
    for (std::uint32_t& colour : colours) colour = state = state * 1664525u + 1013904223u;
  }
};

constexpr std::uint32_t kBackground = 0xDEADBEEFu;

// Two pixels blended by weight / 256 as the scaler defines it: each of the
// four 8-bit channels on its own, (a * (256 - weight) + b * weight) / 256,
// rounded down.
std::uint32_t DefinedBlend(std::uint32_t a, std::uint32_t b, std::uint32_t weight) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t ca = (a >> shift) & 0xFFu, cb = (b >> shift) & 0xFFu;
    out |= ((ca * (256 - weight) + cb * weight) / 256) << shift;
  }
  return out;
}

// The scaler's picture by its definition, one screen pixel at a time: each
// row widened with the defined column taps, then the two rows of a seam
// blended; nothing of the scaler's own.
std::vector<std::uint32_t> Reference(const Banded& picture, int width, int height, ScreenRect area) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width * height), kBackground);
  const std::vector<ScaleTap> columns = DefinedTaps(320, area.width), rows = DefinedTaps(200, area.height);
  auto source = [&](int sx, int sy) { return picture.colours[picture.pixels[static_cast<std::size_t>(sy * 320 + sx)]]; };
  auto across = [&](ScaleTap c, int sy) {
    return c.weight == 0 ? source(c.first, sy) : DefinedBlend(source(c.first, sy), source(c.first + 1, sy), c.weight);
  };
  for (int y = 0; y < area.height; ++y) {
    const ScaleTap r = rows[static_cast<std::size_t>(y)];
    for (int x = 0; x < area.width; ++x) {
      const ScaleTap c = columns[static_cast<std::size_t>(x)];
      const std::uint32_t upper = across(c, r.first);
      out[static_cast<std::size_t>((area.y + y) * width + area.x + x)] =
          r.weight == 0 ? upper : DefinedBlend(upper, across(c, r.first + 1), r.weight);
    }
  }
  return out;
}

TEST(PictureScaler, GivesThePixelsOfItsDefinitionAtEverySize) {
  struct Case {
    int width, height;
  };
  const Banded picture;
  // Each way a row is widened: by 2, by a multiple of 4, by 1 and by 3 (one
  // pixel at a time, without seams), and at widths with seam columns; and
  // where no row is blended with the next (600 and 1200 high), through the
  // colours in the same pass.
  for (const Case& c : {Case{640, 480}, Case{1280, 960}, Case{2560, 1920}, Case{320, 240}, Case{960, 720},
                        Case{700, 600}, Case{1000, 500}, Case{333, 250}, Case{800, 600}, Case{1600, 1200}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const ScreenRect area = FourByThreeArea(c.width, c.height);
    std::vector<std::uint32_t> target(static_cast<std::size_t>(c.width * c.height), kBackground);
    PictureScaler scaler;
    const std::span<const ScreenRect> written =
        scaler.Draw(picture.pixels, picture.colours, target.data(), static_cast<std::size_t>(c.width), area);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], area);
    const std::vector<std::uint32_t> expected = Reference(picture, c.width, c.height, area);
    int wrong = 0;
    for (std::size_t i = 0; i < target.size(); ++i) wrong += target[i] != expected[i];
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PictureScaler, DrawsAgainOnlyTheRowsWhosePixelsOrColoursChanged) {
  struct Case {
    const char* change;
    void (*apply)(Banded&);
    std::set<int> source_rows;  // the source rows that differ afterwards
    std::set<int> told = {};    // the rows the scaler is told have new pixels (as the adapter says)
  };
  std::set<int> band3, first_and_last;
  for (int y = 30; y < 40; ++y) band3.insert(y);
  for (int y = 0; y < 10; ++y) first_and_last.insert(y);
  for (int y = 190; y < 200; ++y) first_and_last.insert(y);
  const Case cases[] = {
      {"nothing", [](Banded&) {}, {}},
      {"a colour of band 3", [](Banded& p) { p.colours[3 * 12 + 5] ^= 0x00010000u; }, band3},
      {"a colour set to what it was", [](Banded& p) { p.colours[40] = p.colours[40]; }, {}},
      {"a colour no pixel has", [](Banded& p) { p.colours[255] ^= 0x00FFFFFFu; }, {}},
      {"one pixel of row 150", [](Banded& p) { p.pixels[150 * 320 + 5] = 0; }, {150}, {150}},
      // Rows told are drawn again whatever they hold; rows not told are
      // taken as they were, the scaler compares no pixels.
      {"row 150 told, its pixels the same", [](Banded&) {}, {150}, {150}},
      {"a colour of band 3 and new pixels in row 60",
       [](Banded& p) {
         p.colours[3 * 12 + 5] ^= 0x00010000u;
         p.pixels[60 * 320 + 7] = 1;
       },
       [] {
         std::set<int> rows{60};
         for (int y = 30; y < 40; ++y) rows.insert(y);
         return rows;
       }(),
       {60}},
      {"colours of the first and the last band",
       [](Banded& p) {
         p.colours[0] ^= 1u;
         p.colours[19 * 12 + 11] ^= 1u;
       },
       first_and_last},
  };
  struct Size {
    int width, height;
  };
  for (const Size& size : {Size{640, 480}, Size{700, 600}, Size{1000, 500}}) {
    const ScreenRect area = FourByThreeArea(size.width, size.height);
    const std::vector<ScaleTap> rows = DefinedTaps(200, area.height);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", " << c.change);
      Banded picture;
      std::vector<std::uint32_t> target(static_cast<std::size_t>(size.width * size.height), kBackground);
      PictureScaler scaler;
      scaler.Draw(picture.pixels, picture.colours, target.data(), static_cast<std::size_t>(size.width), area);
      c.apply(picture);
      PictureScaler::Rows told;
      for (int row : c.told) told.set(static_cast<std::size_t>(row));
      const std::span<const ScreenRect> written = scaler.Draw(
          picture.pixels, picture.colours, target.data(), static_cast<std::size_t>(size.width), area, &told);

      // Exactly the screen rows that show a changed source row, as whole rows of the area.
      std::set<int> expected, drawn;
      for (int y = 0; y < area.height; ++y) {
        const ScaleTap r = rows[static_cast<std::size_t>(y)];
        if (c.source_rows.contains(r.first) || (r.weight != 0 && c.source_rows.contains(r.first + 1))) {
          expected.insert(area.y + y);
        }
      }
      int last_end = -1;
      for (const ScreenRect& rect : written) {
        EXPECT_EQ(rect.x, area.x);
        EXPECT_EQ(rect.width, area.width);
        EXPECT_GT(rect.y, last_end) << "rectangles out of order, overlapping or touching";
        last_end = rect.y + rect.height;
        for (int y = rect.y; y < rect.y + rect.height; ++y) drawn.insert(y);
      }
      EXPECT_EQ(drawn, expected);
      // And the target shows the new frame, as a whole redraw would.
      EXPECT_TRUE(target == Reference(picture, size.width, size.height, area));
    }
  }
}

TEST(PictureScaler, DrawsEverythingWhenTheTargetWasNotKeptOrTheAreaIsNew) {
  const Banded picture;
  constexpr int kWidth = 800, kHeight = 600;
  std::vector<std::uint32_t> target(static_cast<std::size_t>(kWidth * kHeight), kBackground);
  PictureScaler scaler;
  const ScreenRect small{10, 20, 400, 300}, large = FourByThreeArea(kWidth, kHeight);
  scaler.Draw(picture.pixels, picture.colours, target.data(), kWidth, small);
  std::span<const ScreenRect> written = scaler.Draw(picture.pixels, picture.colours, target.data(), kWidth, small);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], small);
  const PictureScaler::Rows none;
  written = scaler.Draw(picture.pixels, picture.colours, target.data(), kWidth, large, &none);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], large);
  EXPECT_TRUE(target == Reference(picture, kWidth, kHeight, large));
}

}  // namespace
}  // namespace vulqa

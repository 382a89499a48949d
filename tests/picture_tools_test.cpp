// The picture tools: exact conversions both ways, photos made into pictures,
// the recording against the presenter itself, and the command's errors.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <map>
#include <mutex>
#include <optional>

#include "tests/tool_run.h"
#include "hosts/headless/run.h"
#include "machine/machine.h"
#include "presentation/presentation.h"
#include "convert/codecs.h"
#include "convert/convert.h"
#include "convert/failure.h"
#include "convert/files.h"
#include "convert/from_image.h"
#include "convert/picture.h"
#include "convert/recorder.h"

namespace vulqa::convert {
namespace {

using namespace vulqa::testing;

// The picture of an input that must convert: a refusal fails the test.
Picture Loaded(const Job& job, const Warn& warn) {
  Result<Picture> picture = LoadPicture(job, warn);
  if (!picture) {
    ADD_FAILURE() << job.input << " was refused: " << picture.Error().what();
    return Picture{};
  }
  return std::move(picture).Take();
}

// A PNG written by libpng itself, not by the tool: palette PNGs of any depth.
Bytes MakePalettePng(int width, int height, const std::vector<Rgb8>& palette, const std::vector<std::uint8_t>& indices) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(palette.size());
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, indices.data(), 0, palette.data()), 0);
  Bytes bytes(size);
  EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, indices.data(), 0, palette.data()), 0);
  bytes.resize(size);
  return bytes;
}

Bytes MakeRgbPng(int width, int height, const std::function<Rgb8(int, int)>& colour) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb8 c = colour(x, y);
      rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr), 0);
  Bytes bytes(size);
  EXPECT_NE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr), 0);
  bytes.resize(size);
  return bytes;
}

Bytes MakeJpeg(int width, int height, const std::function<Rgb8(int, int)>& colour) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb8 c = colour(x, y);
      row[static_cast<std::size_t>(x) * 3] = c.red;
      row[static_cast<std::size_t>(x) * 3 + 1] = c.green;
      row[static_cast<std::size_t>(x) * 3 + 2] = c.blue;
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

// A smooth two-way gradient over the whole colour plane, from any image size.
Rgb8 Gradient(int x, int y, int width, int height) {
  const double u = (x + 0.5) / width, v = (y + 0.5) / height;
  return Rgb8{static_cast<std::uint8_t>(std::lround(255 * u)), static_cast<std::uint8_t>(std::lround(255 * v)),
              static_cast<std::uint8_t>(std::lround(255 * (1 - u) * (1 - v)))};
}

// --- exact conversions ---

TEST(PictureTools, SamplePictureThroughPngComesBackByteForByte) {
  Scratch dir;
  ASSERT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (dir / "sample.png").string()}).status, 0);
  ASSERT_EQ(RunTool({(dir / "sample.png").string(), (dir / "back.v").string()}).status, 0);
  EXPECT_EQ(ReadAll(dir / "back.v"), ReadAll(VULQA_SAMPLE_PICTURE));

  // The PNG is what the presenter shows: 256 entries, each intensity v as (v * 255 + 31) / 63.
  const auto decoded = DecodePng(ReadAll(dir / "sample.png"), "sample.png");
  const IndexedImage& image = std::get<IndexedImage>(decoded);
  const Picture sample = SamplePicture();
  ASSERT_EQ(image.palette.size(), 256u);
  for (std::size_t e = 0; e < 256; ++e) {
    EXPECT_EQ(image.palette[e].green, (sample.palette[e * 3 + 1] * 255 + 31) / 63) << "entry " << e;
  }
  EXPECT_TRUE(std::equal(image.indices.begin(), image.indices.end(), sample.pixels.begin()));
}

TEST(PictureTools, EveryIntensityAndLongPicturesSurviveTheRoundTrip) {
  // All 64 intensities in every component, and bytes past the picture left out with a warning.
  Bytes file(kPictureBytes + 100, 0);
  for (std::size_t i = 0; i < kPaletteBytes; ++i) file[i] = static_cast<std::uint8_t>((i * 7) % 64);
  for (std::size_t i = 0; i < kPixelBytes; ++i) file[kPaletteBytes + i] = static_cast<std::uint8_t>(i * 13 % 256);
  Scratch dir;
  WriteAll(dir / "long.v", file);
  const ToolRun to_png = RunTool({(dir / "long.v").string(), (dir / "long.png").string()});
  EXPECT_EQ(to_png.status, 0);
  EXPECT_NE(to_png.error.find("warning: " + (dir / "long.v").string() + ": longer than a picture"), std::string::npos)
      << to_png.error;
  ASSERT_EQ(RunTool({(dir / "long.png").string(), (dir / "back.v").string()}).status, 0);
  file.resize(kPictureBytes);
  EXPECT_EQ(ReadAll(dir / "back.v"), file);
}

TEST(PictureTools, PalettePngKeepsIndicesAndPalette) {
  // 8-bit with fewer than 256 entries, and 4-bit: indices as stored, each
  // component c as (c * 63 + 127) / 255, the entries the PNG lacks black.
  for (const std::size_t entries : {std::size_t{200}, std::size_t{16}}) {
    std::vector<Rgb8> palette;
    for (std::size_t e = 0; e < entries; ++e) {
      palette.push_back(Rgb8{static_cast<std::uint8_t>(e * 37 % 256), static_cast<std::uint8_t>(255 - e),
                             static_cast<std::uint8_t>(e * e % 256)});
    }
    std::vector<std::uint8_t> indices(kPixelBytes);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i / 7 + i % 320) % entries);
    Scratch dir;
    WriteAll(dir / "drawn.png", MakePalettePng(320, 200, palette, indices));
    ASSERT_EQ(RunTool({(dir / "drawn.png").string(), (dir / "drawn.v").string()}).status, 0);
    std::string warning;
    const Picture picture = PictureFromBytes(ReadAll(dir / "drawn.v"), "drawn.v", warning);
    EXPECT_TRUE(std::equal(indices.begin(), indices.end(), picture.pixels.begin())) << entries << " entries";
    for (std::size_t e = 0; e < 256; ++e) {
      const Rgb8 c = e < entries ? palette[e] : Rgb8{};
      EXPECT_EQ(picture.palette[e * 3], (c.red * 63 + 127) / 255) << "entry " << e;
      EXPECT_EQ(picture.palette[e * 3 + 1], (c.green * 63 + 127) / 255) << "entry " << e;
      EXPECT_EQ(picture.palette[e * 3 + 2], (c.blue * 63 + 127) / 255) << "entry " << e;
    }
  }
}

// --- images made into pictures ---

struct GradientResult {
  double mean_error = 0;       // per component, 8-bit units, against the gradient itself
  double mean_neighbour = 0;   // mean step between neighbouring cycling entries, 8-bit units per component
};

GradientResult CheckGradientPicture(const Picture& picture, int top, int bottom, int source_w, int source_h) {
  GradientResult result;
  std::set<std::uint32_t> colours;
  double error = 0;
  int counted = 0;
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      const std::uint8_t index = picture.pixels[static_cast<std::size_t>(y * PictureWidth + x)];
      if (y < top || y >= bottom) {
        EXPECT_EQ(index, 0) << "bar at " << x << "," << y;
        continue;
      }
      EXPECT_GE(index, 2) << "at " << x << "," << y;
      EXPECT_LE(index, 254) << "at " << x << "," << y;
      const std::uint8_t* c = &picture.palette[std::size_t{index} * 3];
      colours.insert(std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2]);
      // The picture pixel's centre, back in the source's coordinates.
      const double sx = (x + 0.5) * source_w / PictureWidth, sy = (y - top + 0.5) * source_h / (bottom - top);
      const Rgb8 want = Gradient(static_cast<int>(sx), static_cast<int>(sy), source_w, source_h);
      error += std::abs(Intensity8(c[0]) - want.red) + std::abs(Intensity8(c[1]) - want.green) +
               std::abs(Intensity8(c[2]) - want.blue);
      counted += 3;
    }
  }
  EXPECT_LE(colours.size(), 253u);
  EXPECT_GT(colours.size(), 100u);  // a gradient over the whole plane needs most of them
  double steps = 0;
  for (std::size_t e = 2; e < 254; ++e) {
    for (std::size_t k = 0; k < 3; ++k) steps += std::abs(Intensity8(picture.palette[e * 3 + k]) - Intensity8(picture.palette[e * 3 + 3 + k]));
  }
  result.mean_error = error / counted;
  result.mean_neighbour = steps / (252 * 3);
  return result;
}

TEST(PictureTools, TruecolourGradientBecomesCyclingColoursInsideBars) {
  // 16:9 on the 4:3 screen: 320 x 150 with bars of 25 rows above and below.
  const int w = 640, h = 360;
  Scratch dir;
  WriteAll(dir / "gradient.png", MakeRgbPng(w, h, [&](int x, int y) { return Gradient(x, y, w, h); }));
  for (const bool dither : {false, true}) {
    Job job;
    job.input = (dir / "gradient.png").string();
    job.dither = dither;
    const Picture picture = Loaded(job, [](const std::string& m) { ADD_FAILURE() << m; });
    const GradientResult r = CheckGradientPicture(picture, 25, 175, w, h);
    // Measured: 3.8 per component plain and 4.5 dithered. 253 colours over a
    // whole plane of the colour cube leave cells about 16 levels across, whose
    // mean distance from their centre is about 4, and dithering trades some
    // of that per pixel for the right mean. 6.5 catches a misplaced, stretched
    // or wrongly mapped image (those give 20 and more) with room for the
    // quantizer's own choices.
    EXPECT_LT(r.mean_error, 6.5) << (dither ? "dithered" : "plain");
    // Measured 9.5: neighbouring entries are alike, so the cycling flows.
    // Colours of this gradient in no particular order differ by about 70 (a
    // third of the range in each component); a round through a plane of
    // cells 16 levels apart cannot do much better than 8.
    EXPECT_LT(r.mean_neighbour, 14.0) << (dither ? "dithered" : "plain");
    // Index 0 is black, entries 1 and 255 unused and black.
    for (std::size_t e : {0u, 1u, 255u}) {
      EXPECT_EQ(picture.palette[e * 3] + picture.palette[e * 3 + 1] + picture.palette[e * 3 + 2], 0) << e;
    }
  }
}

TEST(PictureTools, JpegAndFittingFollowTheFourToThreeScreen) {
  Scratch dir;
  // Tall 3:4 JPEG: with contain, 180 columns wide (bars left and right); with
  // cover, the whole screen. A 4:3 image fills the screen either way.
  WriteAll(dir / "tall.jpg", MakeJpeg(300, 400, [](int x, int y) { return Gradient(x, y, 300, 400); }));
  Job job;
  job.input = (dir / "tall.jpg").string();
  const auto no_warning = [](const std::string& m) { ADD_FAILURE() << m; };
  const Picture contain = Loaded(job, no_warning);
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      const bool bar = x < 70 || x >= 250;
      EXPECT_EQ(contain.pixels[static_cast<std::size_t>(y * PictureWidth + x)] == 0, bar) << x << "," << y;
    }
  }
  job.fit = Fit::kCover;
  const Picture cover = Loaded(job, no_warning);
  EXPECT_EQ(std::count(cover.pixels.begin(), cover.pixels.end(), 0), 0);

  // A palette PNG of another size is fitted when asked, colours and all.
  std::vector<Rgb8> palette{{255, 0, 0}, {0, 0, 255}};
  std::vector<std::uint8_t> halves(640 * 480);
  for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = i % 640 < 320 ? 0 : 1;
  WriteAll(dir / "big.png", MakePalettePng(640, 480, palette, halves));
  job.input = (dir / "big.png").string();
  job.fit = Fit::kContain;
  const Picture fitted = Loaded(job, no_warning);
  const std::uint8_t* left = &fitted.palette[fitted.pixels[100 * 320 + 10] * 3];
  const std::uint8_t* right = &fitted.palette[fitted.pixels[100 * 320 + 310] * 3];
  EXPECT_EQ(left[0], 63);
  EXPECT_EQ(left[2], 0);
  EXPECT_EQ(right[0], 0);
  EXPECT_EQ(right[2], 63);
}

// A PNG written chunk by chunk with libpng, with only the chunks asked for:
// grey-less RGB or RGBA of 8 or 16 bits, and a gAMA chunk only if `gamma` is
// given. `sample(x, y, c)` gives each component at the file's depth.
Bytes MakePlainPng(int width, int height, int depth, bool alpha, std::optional<double> gamma,
                   const std::function<unsigned(int, int, int)>& sample) {
  Bytes bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  const int channels = alpha ? 4 : 3;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (gamma) png_set_gAMA(png, info, *gamma);
  png_write_info(png, info);
  const std::size_t bytes_per = depth == 16 ? 2 : 1;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width * channels) * bytes_per);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const unsigned v = sample(x, y, c);
        const std::size_t at = static_cast<std::size_t>(x * channels + c) * bytes_per;
        if (depth == 16) {
          row[at] = static_cast<std::uint8_t>(v >> 8);
          row[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
        } else {
          row[at] = static_cast<std::uint8_t>(v);
        }
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// The mean of every pixel's three intensities, 0 to 1.
double MeanBrightness(const Picture& picture) {
  double sum = 0;
  for (const std::uint8_t index : picture.pixels) {
    for (int c = 0; c < 3; ++c) sum += picture.palette[std::size_t{index} * 3 + static_cast<std::size_t>(c)];
  }
  return sum / (63.0 * 3 * static_cast<double>(picture.pixels.size()));
}

// Contain places the image by the fit every host uses: an exact half rounds
// up (49 x 96 is 122.5 columns across; 64 x 3 is 12.5 rows down), and an
// image thinner than a pixel still gets one.
TEST(PictureTools, ContainPlacesTheImageByTheHostsFit) {
  struct Case {
    int width, height;
    int x, y, placed_width, placed_height;
  };
  const Case cases[] = {
      {300, 400, 70, 0, 180, 200}, {49, 96, 98, 0, 123, 200}, {64, 3, 0, 93, 320, 13}, {100000, 1, 0, 99, 320, 1},
  };
  for (const Case& c : cases) {
    const Placement p = Place(c.width, c.height, Fit::kContain);
    EXPECT_EQ((std::array{p.x, p.y, p.width, p.height}), (std::array{c.x, c.y, c.placed_width, c.placed_height}))
        << c.width << " x " << c.height;
  }
}

TEST(PictureTools, SixteenBitPngsAreSrgbUnlessTheySayOtherwise) {
  const int w = 64, h = 48;
  const auto eight = [&](int x, int y, int c) -> unsigned {
    const Rgb8 g = Gradient(x, y, w, h);
    return c == 0 ? g.red : c == 1 ? g.green : g.blue;
  };
  const Bytes plain8 = MakePlainPng(w, h, 8, false, std::nullopt, eight);
  // The same samples at 16 bits: v * 257 is v exactly, scaled up.
  const Bytes plain16 = MakePlainPng(w, h, 16, false, std::nullopt, [&](int x, int y, int c) { return eight(x, y, c) * 257; });
  // Linear light said so with gAMA 1.0: its samples are the 8-bit ones
  // turned into linear light, so the decoder must give the 8-bit ones back.
  const auto to_linear = [](unsigned v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const Bytes linear16 = MakePlainPng(w, h, 16, false, 1.0, [&](int x, int y, int c) {
    return static_cast<unsigned>(std::lround(to_linear(eight(x, y, c)) * 65535));
  });
  const auto reference = std::get<RgbaImage>(DecodePng(plain8, "plain8.png"));
  ASSERT_EQ(reference.width, w);
  for (std::size_t i = 0; i < reference.rgba.size(); ++i) {
    ASSERT_EQ(reference.rgba[i], i % 4 == 3 ? 255 : eight(static_cast<int>(i / 4 % w), static_cast<int>(i / 4 / w), static_cast<int>(i % 4))) << i;
  }
  struct SixteenCase {
    std::string name;
    Bytes bytes;
    int tolerance;
  };
  // libpng encodes linear light with the 2.2 power curve that sRGB
  // approximates, up to 7 levels from it near black; sRGB samples taken for
  // linear ones come out up to 75 levels too bright.
  const std::vector<SixteenCase> cases = {{"16-bit without colour chunks", plain16, 1}, {"16-bit with gAMA 1.0", linear16, 8}};
  for (const SixteenCase& c : cases) {
    const auto decoded = std::get<RgbaImage>(DecodePng(c.bytes, c.name));
    ASSERT_EQ(decoded.rgba.size(), reference.rgba.size()) << c.name;
    int worst = 0;
    for (std::size_t i = 0; i < decoded.rgba.size(); ++i) worst = std::max(worst, std::abs(decoded.rgba[i] - reference.rgba[i]));
    EXPECT_LE(worst, c.tolerance) << c.name;
  }

  // And the pictures made from them: as bright as each other.
  Scratch dir;
  WriteAll(dir / "eight.png", plain8);
  WriteAll(dir / "sixteen.png", plain16);
  Job job;
  job.input = (dir / "eight.png").string();
  const double bright8 = MeanBrightness(Loaded(job, [](const std::string& m) { ADD_FAILURE() << m; }));
  job.input = (dir / "sixteen.png").string();
  const double bright16 = MeanBrightness(Loaded(job, [](const std::string& m) { ADD_FAILURE() << m; }));
  EXPECT_NEAR(bright16, bright8, 0.01);
}

TEST(PictureTools, TransparencyIsBlackInPalettePngsAsInRgbaOnes) {
  // Three upright stripes of a 4:3 image, which fills the screen: white
  // fully transparent, white half transparent, opaque red.
  const int w = 400, h = 300;
  const std::uint8_t half = 128;
  const auto stripe = [&](int x) { return x * 3 / w; };
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(w * h));
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>(stripe(static_cast<int>(i % w)));
  // libpng's colour-map writer with RGBA entries writes them as PLTE and tRNS.
  const std::vector<std::uint8_t> entries{255, 255, 255, 0, 255, 255, 255, half, 255, 0, 0, 255};
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = 3;
  png_alloc_size_t size = 0;
  ASSERT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, indices.data(), 0, entries.data()), 0);
  Bytes palette_png(size);
  ASSERT_NE(png_image_write_to_memory(&image, palette_png.data(), &size, 0, indices.data(), 0, entries.data()), 0);
  palette_png.resize(size);
  ASSERT_EQ(palette_png[25], PNG_COLOR_TYPE_PALETTE);
  const Bytes rgba_png = MakePlainPng(w, h, 8, true, std::nullopt, [&](int x, int, int c) {
    return unsigned{entries[static_cast<std::size_t>(stripe(x) * 4 + c)]};
  });

  // Over black in linear light: white at alpha a is a in linear light.
  const double a = half / 255.0;
  const double srgb = a <= 0.0031308 ? a * 12.92 : 1.055 * std::pow(a, 1 / 2.4) - 0.055;
  const int half_white = static_cast<int>(std::lround(srgb * 63));
  struct Expected {
    int x;
    int red, green, blue;
  };
  const std::vector<Expected> expected = {{53, 0, 0, 0}, {160, half_white, half_white, half_white}, {266, 63, 0, 0}};
  Scratch dir;
  for (const auto& [name, bytes] : {std::pair{"palette.png", palette_png}, std::pair{"rgba.png", rgba_png}}) {
    WriteAll(dir / name, bytes);
    Job job;
    job.input = (dir / name).string();
    job.fit = Fit::kContain;
    const Picture picture = Loaded(job, [](const std::string& m) { ADD_FAILURE() << m; });
    for (const Expected& e : expected) {
      const std::uint8_t* c = &picture.palette[std::size_t{picture.pixels[static_cast<std::size_t>(100 * PictureWidth + e.x)]} * 3];
      EXPECT_NEAR(c[0], e.red, 1) << name << " at x " << e.x;
      EXPECT_NEAR(c[1], e.green, 1) << name << " at x " << e.x;
      EXPECT_NEAR(c[2], e.blue, 1) << name << " at x " << e.x;
    }
  }
}

// --- the recording ---

struct Seen {
  Clock::Duration at;
  ColourTable colours;
};

// The presenter on the headless platform, every chance to show it noted.
std::vector<Seen> WatchPresenter(const Picture& picture, Clock::Duration until) {
  std::vector<Seen> seen;
  const int status = RunHeadless({.picture = PictureBytes(picture),
                                  .keys = {{Clock::Duration{0}, "a"}, {until, "b"}},
                                  .frames = [&](const Vga& vga, Clock::Duration now) {
                                    if (now > Clock::Duration{0}) seen.push_back({now, vga.Colours()});
                                  }});
  EXPECT_EQ(status, 0);
  return seen;
}

const ColourTable& ColoursAt(const std::vector<Seen>& seen, Clock::Duration t) {
  for (const Seen& s : seen) {
    if (s.at >= t) return s.colours;
  }
  ADD_FAILURE() << "nothing seen at " << t.count();
  return seen.back().colours;
}

struct GifReader {
  const Bytes* bytes;
  std::size_t at = 0;
};

int ReadGifBytes(GifFileType* gif, GifByteType* out, int length) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), r->bytes->size() - r->at);
  std::memcpy(out, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

TEST(PictureTools, GifFramesAreThePresentersColourTableEveryTwentyMilliseconds) {
  const Picture sample = SamplePicture();
  constexpr std::size_t kFrames = 50;
  const WriteRequest request{.picture = sample, .frames = kFrames, .width = 640, .height = 480};
  MemorySink sink;
  WriteCyclingGif(request, sink);
  const Bytes gif_bytes = sink.Bytes();
  // The size that is checked against the free space before a recording starts.
  EXPECT_NEAR(static_cast<double>(CyclingGifBytes(request)), static_cast<double>(gif_bytes.size()),
              gif_bytes.size() * 0.01);

  GifReader reader{&gif_bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, ReadGifBytes, &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, static_cast<int>(kFrames));
  EXPECT_EQ(gif->SWidth, 640);
  EXPECT_EQ(gif->SHeight, 480);

  const std::vector<Seen> seen = WatchPresenter(sample, kFrameInterval * static_cast<int>(kFrames + 1));
  // Each of the 480 rows shows the picture's row under its centre: 2.4 rows
  // each, rows 0 and 199 two apiece, as the top and the bottom stand alike.
  std::vector<std::uint8_t> expected_raster(640 * 480);
  for (int y = 0; y < 480; ++y) {
    const int row = static_cast<int>((y + 0.5) * 200 / 480);
    for (int x = 0; x < 640; ++x) expected_raster[static_cast<std::size_t>(y * 640 + x)] = sample.pixels[static_cast<std::size_t>(row * 320 + x / 2)];
  }
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& frame = gif->SavedImages[k];
    GraphicsControlBlock control{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, k, &control), GIF_OK);
    EXPECT_EQ(control.DelayTime, 2) << "frame " << k;
    ASSERT_NE(frame.ImageDesc.ColorMap, nullptr);
    ASSERT_EQ(frame.ImageDesc.ColorMap->ColorCount, 256);
    const ColourTable& table = ColoursAt(seen, kFrameInterval * k);
    for (int e = 0; e < 256; ++e) {
      const GifColorType& c = frame.ImageDesc.ColorMap->Colors[e];
      const Colour& want = table[static_cast<std::size_t>(e)];
      ASSERT_TRUE(c.Red == Intensity8(want.red) && c.Green == Intensity8(want.green) && c.Blue == Intensity8(want.blue))
          << "frame " << k << " entry " << e;
    }
    ASSERT_TRUE(std::equal(expected_raster.begin(), expected_raster.end(), frame.RasterBits)) << "frame " << k;
  }
  // At 20 ms the presenter has made 167 steps of 120 us: entries 1 to 167
  // hold the colours entries 2 to 168 had, the rest are still the file's.
  const GifColorType* at20 = gif->SavedImages[1].ImageDesc.ColorMap->Colors;
  for (int e = 1; e < 256; ++e) {
    const int from = e <= 167 ? e + 1 : e;
    EXPECT_EQ(at20[e].Red, Intensity8(sample.palette[static_cast<std::size_t>(from) * 3])) << "entry " << e;
  }
  // The loop: the browser plays it over and over.
  bool loops = false;
  for (int i = 0; i < gif->SavedImages[0].ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = gif->SavedImages[0].ExtensionBlocks[i];
    loops = loops || (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0);
  }
  EXPECT_TRUE(loops);
  DGifCloseFile(gif, &error);
}

TEST(PictureTools, CommandRecordsGifAndSnapshotsAMoment) {
  Scratch dir;
  const ToolRun gif = RunTool({VULQA_SAMPLE_PICTURE, (dir / "c.gif").string(), "--seconds", "0.5", "--size", "160x120"});
  ASSERT_EQ(gif.status, 0) << gif.error;
  EXPECT_EQ(gif.error, "");
  const Bytes gif_bytes = ReadAll(dir / "c.gif");
  GifReader reader{&gif_bytes};
  int error = 0;
  GifFileType* decoded = DGifOpen(&reader, ReadGifBytes, &error);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(DGifSlurp(decoded), GIF_OK);
  EXPECT_EQ(decoded->ImageCount, 25);
  EXPECT_EQ(decoded->SWidth, 160);
  EXPECT_EQ(decoded->SHeight, 120);

  // The snapshot at 0.3 s is the GIF's frame 15, at the picture's own size.
  ASSERT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (dir / "at.png").string(), "--at", "0.3"}).status, 0);
  const IndexedImage shot = std::get<IndexedImage>(DecodePng(ReadAll(dir / "at.png"), "at.png"));
  EXPECT_EQ(shot.width, 320);
  const Picture sample = SamplePicture();
  EXPECT_TRUE(std::equal(shot.indices.begin(), shot.indices.end(), sample.pixels.begin()));
  const GifColorType* frame15 = decoded->SavedImages[15].ImageDesc.ColorMap->Colors;
  for (std::size_t e = 0; e < 256; ++e) {
    EXPECT_EQ(shot.palette[e], (Rgb8{frame15[e].Red, frame15[e].Green, frame15[e].Blue})) << "entry " << e;
  }
  DGifCloseFile(decoded, &error);
}

// Every entry a colour of its own, in six bits; every index on the screen.
Picture EveryEntryItsOwn() {
  Picture picture;
  for (std::size_t e = 0; e < 256; ++e) {
    picture.palette[3 * e] = static_cast<std::uint8_t>(e & 63);
    picture.palette[3 * e + 1] = static_cast<std::uint8_t>(e >> 6);
    picture.palette[3 * e + 2] = 0;
  }
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = static_cast<std::uint8_t>(i % 256);
  return picture;
}

// The colours a snapshot shows after `steps` steps of the cycling as it is
// described, one step at a time: entry s takes the colour of entry s + 1
// (entry 0 after 255), and after entry 255 entry 254 takes entry 1's and
// the next step is entry 1's again; each component widened as (v x 255 + 31) / 63.
std::vector<Rgb8> ShownAfterSteps(const Picture& picture, long steps) {
  std::array<std::array<std::uint8_t, 3>, 256> table{};
  for (std::size_t e = 0; e < 256; ++e) {
    table[e] = {picture.palette[3 * e], picture.palette[3 * e + 1], picture.palette[3 * e + 2]};
  }
  int s = 1;
  for (long n = 0; n < steps; ++n) {
    table[static_cast<std::size_t>(s)] = table[static_cast<std::size_t>((s + 1) % 256)];
    if (s == 255) {
      table[254] = table[1];
      s = 0;
    }
    ++s;
  }
  const auto widened = [](std::uint8_t v) { return static_cast<std::uint8_t>((v * 255 + 31) / 63); };
  std::vector<Rgb8> shown;
  for (const auto& c : table) shown.push_back(Rgb8{widened(c[0]), widened(c[1]), widened(c[2])});
  return shown;
}

// The first entry at which a snapshot's colours differ from those expected;
// 256 when there is none.
std::size_t FirstDifferentEntry(const std::vector<Rgb8>& shown, const std::vector<Rgb8>& expected) {
  if (shown.size() != 256 || expected.size() != 256) return 0;
  return static_cast<std::size_t>(std::mismatch(shown.begin(), shown.end(), expected.begin()).first - shown.begin());
}

// The key tests of the cycling come every 120 us after the first key, the
// n-th at n x 120 us; a snapshot shows the colours at the first one at or
// after its moment, so the number of steps is worked out from the moment
// alone. The moments sit on and beside key tests, at the start, and just
// past the stretches of 100 ms in which the recorder runs the machine.
TEST(PictureTools, SnapshotIsTheFirstKeyTestAtOrAfterItsMoment) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const Picture picture = EveryEntryItsOwn();
  struct Case {
    nanoseconds at;
    long steps;
  };
  const Case cases[] = {
      {nanoseconds(0), 1},  // the first key test, 120 us after the key
      {nanoseconds(1), 1},
      {microseconds(100), 1},
      {microseconds(120), 1},
      {microseconds(120) + nanoseconds(1), 2},
      {milliseconds(20), 167},                  // 166.67 steps' time
      {milliseconds(100), 834},                 // 833.33
      {microseconds(100050), 834},              // 833.75
      {microseconds(100080), 834},              // 834 x 120 us exactly
      {microseconds(100080) + nanoseconds(1), 835},
      {microseconds(200010), 1667},             // 1666.75
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at.count()) + " ns, " + std::to_string(c.steps) + " steps");
    const IndexedImage shot = Snapshot(picture, c.at, PictureWidth, PictureHeight);
    EXPECT_EQ(FirstDifferentEntry(shot.palette, ShownAfterSteps(picture, c.steps)), 256u)
        << "the first entry that differs";
    EXPECT_TRUE(std::equal(shot.indices.begin(), shot.indices.end(), picture.pixels.begin()));
  }
}

// --at in decimal seconds is the moment to the nanosecond, the nearest to
// the number given: a moment 1 ns past a key test is after it.
TEST(PictureTools, SnapshotMomentsAreTakenToTheNanosecond) {
  const Picture picture = EveryEntryItsOwn();
  Scratch dir;
  WriteAll(dir / "in.v", PictureBytes(picture));
  struct Case {
    const char* at;
    long steps;
  };
  // Key test 34 is at 4.08 ms.
  const Case cases[] = {{"0.00408", 34}, {"0.004080001", 35}, {"0.004079999", 34}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--at ") + c.at);
    const ToolRun run = RunTool({(dir / "in.v").string(), (dir / "at.png").string(), "--at", c.at, "--force"});
    ASSERT_EQ(run.status, 0) << run.error;
    const IndexedImage shot = std::get<IndexedImage>(DecodePng(ReadAll(dir / "at.png"), "at.png"));
    EXPECT_EQ(FirstDifferentEntry(shot.palette, ShownAfterSteps(picture, c.steps)), 256u)
        << "the first entry that differs";
  }
}

// --- what goes wrong ---

struct BadCase {
  std::string name;
  std::function<std::vector<std::string>(const Scratch&)> setup;  // makes the files, gives the arguments
  int code;
  std::string message;  // part of standard error, with {dir} for the folder
};

TEST(PictureTools, BadInputIsRefusedAndNothingIsWritten) {
  const Bytes sample_png = [] {
    std::string warning;
    return EncodePng(IndexedFromPicture(SamplePicture(), warning));
  }();
  const auto gradient_jpeg = MakeJpeg(200, 150, [](int x, int y) { return Gradient(x, y, 200, 150); });
  const auto gradient_png = MakeRgbPng(200, 150, [](int x, int y) { return Gradient(x, y, 200, 150); });
  const auto cut_rgb_png = [&](const Scratch& d) {
    WriteAll(d / "cut.png", Bytes(gradient_png.begin(), gradient_png.begin() + static_cast<long>(gradient_png.size() / 2)));
  };
  // Its entropy-coded data stops half-way, and the end-of-image marker follows.
  Bytes cut_with_end(gradient_jpeg.begin(), gradient_jpeg.begin() + static_cast<long>(gradient_jpeg.size() / 2));
  cut_with_end.insert(cut_with_end.end(), {0xFF, 0xD9});
  // /proc/self/mem calls itself a regular file of 0 bytes and fails to read at 0.
  const auto memory_as = [](const std::string& name) {
    return [name](const Scratch& d) {
      fs::create_symlink("/proc/self/mem", d / name);
      return std::vector<std::string>{(d / name).string(), (d / "out.png").string()};
    };
  };
  const std::vector<BadCase> cases = {
      {"missing file", [](const Scratch& d) { return std::vector<std::string>{(d / "none.png").string(), (d / "out.v").string()}; },
       66, "{dir}/none.png: No such file or directory"},
      {"a folder as input", [](const Scratch& d) { fs::create_directory(d / "folder.png"); return std::vector<std::string>{(d / "folder.png").string(), (d / "out.v").string()}; },
       66, "{dir}/folder.png: is a folder"},
      {"a FIFO as input", [](const Scratch& d) { mkfifo((d / "in.png").c_str(), 0666); return std::vector<std::string>{(d / "in.png").string(), (d / "out.v").string()}; },
       66, "{dir}/in.png: not a regular file: give it as standard input (vulqa-convert - OUT < "},
      {"not an image", [](const Scratch& d) { WriteAll(d / "text.png", Bytes{'h', 'e', 'l', 'l', 'o'}); return std::vector<std::string>{(d / "text.png").string(), (d / "out.v").string()}; },
       65, "{dir}/text.png: not a PNG file"},
      {"not a JPEG", [](const Scratch& d) { WriteAll(d / "text.jpg", Bytes(100, 'x')); return std::vector<std::string>{(d / "text.jpg").string(), (d / "out.v").string()}; },
       65, "{dir}/text.jpg: not a JPEG file"},
      {"truncated PNG", [&](const Scratch& d) { WriteAll(d / "cut.png", Bytes(sample_png.begin(), sample_png.begin() + static_cast<long>(sample_png.size() / 2))); return std::vector<std::string>{(d / "cut.png").string(), (d / "out.v").string()}; },
       65, "{dir}/cut.png: cannot decode the PNG"},
      {"truncated RGB PNG", [&](const Scratch& d) { cut_rgb_png(d); return std::vector<std::string>{(d / "cut.png").string(), (d / "out.v").string()}; },
       65, "{dir}/cut.png: cannot decode the PNG: the file ends before the image does (truncated)"},
      // The output is said first: the input may take long to read.
      {"existing output and an input of no use", [&](const Scratch& d) { cut_rgb_png(d); WriteAll(d / "out.v", Bytes{'o', 'l', 'd'}); return std::vector<std::string>{(d / "cut.png").string(), (d / "out.v").string()}; },
       73, "{dir}/out.v: already exists (--force replaces it)"},
      {"a folder as output and an input of no use", [&](const Scratch& d) { cut_rgb_png(d); fs::create_directory(d / "out.v"); return std::vector<std::string>{(d / "cut.png").string(), (d / "out.v").string(), "--force"}; },
       73, "{dir}/out.v: is a folder"},
      // Saved or renamed with another kind's ending: the name it should have is said.
      {"a JPEG named .png", [&](const Scratch& d) { WriteAll(d / "photo.png", gradient_jpeg); return std::vector<std::string>{(d / "photo.png").string(), (d / "out.v").string()}; },
       65, "{dir}/photo.png: not a PNG file: its first bytes are a JPEG's: name it .jpg, or give it as standard input"},
      {"a PNG named .jpg", [&](const Scratch& d) { WriteAll(d / "photo.jpg", gradient_png); return std::vector<std::string>{(d / "photo.jpg").string(), (d / "out.v").string()}; },
       65, "{dir}/photo.jpg: not a JPEG file: its first bytes are a PNG's: name it .png, or give it as standard input"},
      {"a GIF named .jpg", [&](const Scratch& d) { WriteAll(d / "photo.jpg", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}); return std::vector<std::string>{(d / "photo.jpg").string(), (d / "out.v").string()}; },
       65, "{dir}/photo.jpg: not a JPEG file: its first bytes are a GIF's, a recording, which cannot be read"},
      {"a PNG named .v", [&](const Scratch& d) { WriteAll(d / "photo.v", gradient_png); return std::vector<std::string>{(d / "photo.v").string(), (d / "out.png").string()}; },
       65, "vulqa-convert: warning: {dir}/photo.v: read as a picture, as its name says, but its first bytes are a PNG's: name it .png"},
      {"truncated JPEG", [&](const Scratch& d) { WriteAll(d / "cut.jpg", Bytes(gradient_jpeg.begin(), gradient_jpeg.begin() + static_cast<long>(gradient_jpeg.size() / 2))); return std::vector<std::string>{(d / "cut.jpg").string(), (d / "out.v").string()}; },
       65, "{dir}/cut.jpg: cannot decode the JPEG"},
      {"JPEG data cut short before its end marker", [&](const Scratch& d) { WriteAll(d / "cut.jpg", cut_with_end); return std::vector<std::string>{(d / "cut.jpg").string(), (d / "out.v").string()}; },
       65, "{dir}/cut.jpg: cannot decode the JPEG: Corrupt JPEG data: premature end of data segment"},
      {"a picture that cannot be read", memory_as("mem.v"), 74, "{dir}/mem.v: cannot read: Input/output error"},
      {"a JPEG that cannot be read", memory_as("mem.jpg"), 74, "{dir}/mem.jpg: cannot read: Input/output error"},
      {"a PNG that cannot be read", memory_as("mem.png"), 74, "{dir}/mem.png: cannot read: Input/output error"},
      {"wrong-size palette PNG without --fit", [](const Scratch& d) { WriteAll(d / "small.png", MakePalettePng(100, 50, {{1, 2, 3}, {4, 5, 6}}, std::vector<std::uint8_t>(5000, 1))); return std::vector<std::string>{(d / "small.png").string(), (d / "out.v").string()}; },
       65, "{dir}/small.png: the image is 100 x 50; a picture is 320 x 200 (a palette PNG keeps its indices only at that size; to fit it, its colours reduced as a photo's, give --fit contain or --fit cover)"},
      {"short picture", [](const Scratch& d) { WriteAll(d / "short.v", Bytes(64767, 1)); return std::vector<std::string>{(d / "short.v").string(), (d / "out.png").string()}; },
       65, "{dir}/short.v: too short for a picture: 64767 bytes"},
      {"existing output without --force", [](const Scratch& d) { WriteAll(d / "out.png", Bytes{'o', 'l', 'd'}); return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.png").string()}; },
       73, "{dir}/out.png: already exists (--force replaces it)"},
      {"output under a regular file", [](const Scratch& d) { WriteAll(d / "file", Bytes{'x'}); return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "file" / "out.png").string()}; },
       73, "{dir}/file/out.png: cannot create: Not a directory"},
      {"output in a missing folder", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "nowhere" / "out.gif").string()}; },
       73, "{dir}/nowhere/out.gif: cannot create: No such file or directory"},
      {"unknown output kind", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.bmp").string()}; },
       64, "{dir}/out.bmp: unknown kind of file"},
      {"option for another output", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.png").string(), "--seconds", "3"}; },
       64, "--seconds is for a recording"},
      {"bad size", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.gif").string(), "--size", "640"}; },
       64, "--size needs WIDTHxHEIGHT"},
      // A side past what an int holds is refused, not taken modulo 2^32 (4294967296640 would be 640).
      {"a width past an int", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.gif").string(), "--size", "4294967296640x480"}; },
       64, "--size needs WIDTHxHEIGHT, each 1 to 4096, not \"4294967296640x480\""},
      {"a height past an int", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.gif").string(), "--size", "64x4294967344"}; },
       64, "--size needs WIDTHxHEIGHT, each 1 to 4096, not \"64x4294967344\""},
      {"a side past 4096", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.gif").string(), "--size", "4097x2"}; },
       64, "--size needs WIDTHxHEIGHT, each 1 to 4096, not \"4097x2\""},
      {"a side of 0", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.gif").string(), "--size", "2x0"}; },
       64, "--size needs WIDTHxHEIGHT, each 1 to 4096, not \"2x0\""},
      {"a size with a space in it", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / "out.gif").string(), "--size", "64x 48"}; },
       64, "--size needs WIDTHxHEIGHT, each 1 to 4096, not \"64x 48\""},
      {"one file only", [](const Scratch&) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE}; }, 64, "needs IN and OUT"},
      {"output name longer than the file system allows", [](const Scratch& d) { return std::vector<std::string>{VULQA_SAMPLE_PICTURE, (d / (std::string(252, 'n') + ".png")).string()}; },
       73, "cannot create: File name too long"},
  };
  for (const BadCase& c : cases) {
    Scratch dir;
    const std::vector<std::string> args = c.setup(dir);
    const std::set<std::string> before = dir.Names();
    std::map<std::string, Bytes> contents;
    for (const std::string& name : before) {
      if (fs::is_regular_file(fs::symlink_status(dir / name))) contents[name] = ReadAll(dir / name);
    }
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.code) << c.name << ": " << run.error;
    std::string message = c.message;
    if (const auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, dir.Path().string());
    EXPECT_EQ(run.error.rfind("vulqa-convert: ", 0), 0u) << c.name << ": " << run.error;
    EXPECT_NE(run.error.find(message), std::string::npos) << c.name << ": " << run.error;
    EXPECT_EQ(dir.Names(), before) << c.name;
    for (const auto& [name, bytes] : contents) EXPECT_EQ(ReadAll(dir / name), bytes) << c.name << ": " << name;
  }
}

// libjpeg left to itself, as djpeg uses it: did it fail or warn?
bool LibjpegComplains(const Bytes& jpeg) {
  struct Plain {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  } plain{};
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&plain.manager);
  plain.manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Plain*>(c->err)->jump, 1); };
  plain.manager.output_message = [](j_common_ptr) {};
  std::vector<std::uint8_t> row;
  bool complains = true;
  if (setjmp(plain.jump) == 0) {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    row.resize(std::size_t{cinfo.output_width} * static_cast<std::size_t>(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW p = row.data();
      jpeg_read_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_decompress(&cinfo);
    complains = plain.manager.num_warnings != 0;
  }
  jpeg_destroy_decompress(&cinfo);
  return complains;
}

TEST(PictureTools, JpegsLibjpegWarnsAboutAreRefused) {
  const int w = 96, h = 72;
  const Bytes jpeg = MakeJpeg(w, h, [&](int x, int y) { return Gradient(x, y, w, h); });
  ASSERT_FALSE(LibjpegComplains(jpeg));
  // The entropy-coded data: after the scan header, up to the end marker.
  std::size_t scan = 0;
  for (std::size_t i = 2; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
      scan = i + 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
      break;
    }
  }
  ASSERT_GT(scan, 0u);
  const std::size_t end = jpeg.size() - 2;
  ASSERT_EQ(jpeg[end], 0xFF);
  ASSERT_EQ(jpeg[end + 1], 0xD9);

  // Damaged copies: every byte of the scan with one of its bits flipped, and
  // bytes left over between the scan's end and the end marker.
  struct Damaged {
    std::string what;
    Bytes bytes;
  };
  std::vector<Damaged> damaged;
  for (std::size_t at = scan; at < end; ++at) {
    Bytes flipped = jpeg;
    flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    damaged.push_back({"bit " + std::to_string(at % 8) + " of byte " + std::to_string(at) + " flipped", flipped});
  }
  Bytes extra = jpeg;
  extra.insert(extra.begin() + static_cast<long>(end), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
  damaged.push_back({"8 bytes before the end marker", extra});

  // libjpeg's own verdict (what makes djpeg warn or fail) against the converter's.
  const auto accepts = [](const Bytes& bytes) {
    try {
      DecodeJpeg(bytes, "damaged.jpg", [](int, int) { return 1; });
      return true;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Code(), kBadData) << failure.what();
      EXPECT_NE(std::string(failure.what()).find("damaged.jpg: cannot decode the JPEG: "), std::string::npos) << failure.what();
      return false;
    }
  };
  std::size_t complained = 0;
  for (const Damaged& d : damaged) {
    const bool complains = LibjpegComplains(d.bytes);
    EXPECT_EQ(accepts(d.bytes), !complains) << d.what << (complains ? ": libjpeg complains" : ": libjpeg decodes it cleanly");
    complained += complains ? 1 : 0;
  }
  ASSERT_TRUE(LibjpegComplains(extra));
  // Many flips only turn one code into another valid one, which nothing can tell.
  EXPECT_GT(complained, damaged.size() / 20) << "of " << damaged.size();

  // And the command says so with 65.
  Scratch dir;
  WriteAll(dir / "damaged.jpg", extra);
  const ToolRun run = RunTool({(dir / "damaged.jpg").string(), (dir / "out.v").string()});
  EXPECT_EQ(run.status, 65) << run.error;
  EXPECT_NE(run.error.find((dir / "damaged.jpg").string() +
                           ": cannot decode the JPEG: Corrupt JPEG data: "),
            std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find(" extraneous bytes before marker 0xd9"), std::string::npos) << run.error;
  EXPECT_EQ(dir.Names(), std::set<std::string>{"damaged.jpg"});
}

void NoCoreDump() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// A grey progressive JPEG of `side` x `side` whose coefficients are all zero
// (every pixel 128, JPEG's level shift), in `scans` scans: one for the DC
// coefficients, then each AC coefficient in a band of its own, first at
// successive approximation 13 and then refined a bit at a time, as far as
// the scans go. Each AC scan is runs of EOB14 (2^14 blocks and 14 bits more).
Bytes ManyScanJpeg(int side, int scans) {
  Bytes jpeg{0xFF, 0xD8};
  const auto segment = [&](std::uint8_t marker, const Bytes& body) {
    jpeg.insert(jpeg.end(), {0xFF, marker, static_cast<std::uint8_t>((body.size() + 2) >> 8), static_cast<std::uint8_t>(body.size() + 2)});
    jpeg.insert(jpeg.end(), body.begin(), body.end());
  };
  Bytes quantization{0};
  quantization.resize(65, 1);
  segment(0xDB, quantization);
  const auto s = static_cast<std::uint8_t>(side >> 8), t = static_cast<std::uint8_t>(side);
  segment(0xC2, {8, s, t, s, t, 1, 1, 0x11, 0});
  // One code each, "0": DC's category 0, AC's EOB14.
  Bytes dc_table{0x00, 1}, ac_table{0x10, 1};
  dc_table.resize(17, 0);
  ac_table.resize(17, 0);
  dc_table.push_back(0x00);
  ac_table.push_back(0xE0);
  segment(0xC4, dc_table);
  segment(0xC4, ac_table);
  const long blocks = long{(side + 7) / 8} * ((side + 7) / 8);
  struct Bits {
    Bytes out;
    unsigned acc = 0, n = 0;
    void Put(unsigned value, unsigned count) {
      for (unsigned i = count; i-- > 0;) {
        acc = acc << 1 | (value >> i & 1);
        if (++n == 8) {
          out.push_back(static_cast<std::uint8_t>(acc));
          if (acc == 0xFF) out.push_back(0);  // stuffed
          acc = n = 0;
        }
      }
    }
    Bytes Done() {
      if (n > 0) Put((1u << (8 - n)) - 1, 8 - n);
      return out;
    }
  };
  const auto scan = [&](std::uint8_t ss, std::uint8_t se, std::uint8_t ah, std::uint8_t al, const Bytes& data) {
    segment(0xDA, {1, 1, 0x00, ss, se, static_cast<std::uint8_t>(ah << 4 | al)});
    jpeg.insert(jpeg.end(), data.begin(), data.end());
  };
  Bits dc;
  for (long b = 0; b < blocks; ++b) dc.Put(0, 1);
  scan(0, 0, 0, 0, dc.Done());
  Bits runs;
  for (long left = blocks; left > 0;) {
    const long run = std::max(std::min(left, 32767L), 16384L);  // the last run may go past the scan's end
    runs.Put(0, 1);
    runs.Put(static_cast<unsigned>(run - 16384), 14);
    left -= run;
  }
  const Bytes eobs = runs.Done();
  int made = 1;
  for (std::uint8_t k = 1; k <= 63 && made < scans; ++k) {
    scan(k, k, 0, 13, eobs);
    ++made;
    for (int al = 12; al >= 0 && made < scans; --al, ++made) {
      scan(k, k, static_cast<std::uint8_t>(al + 1), static_cast<std::uint8_t>(al), eobs);
    }
  }
  EXPECT_EQ(made, scans) << "a grey JPEG has at most 1 + 63 x 14 scans";
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

// Each scan of a progressive JPEG is decoded over the whole image, so a small
// file of many scans would take the decoder as long as a thousand photos: a
// 320 KB one of 883 scans at 10000 x 10000 took 22 s. More than 100 scans
// are refused as they come.
TEST(PictureTools, ProgressiveJpegsOfMoreThanAHundredScansAreRefused) {
  struct Case {
    int side, scans;
    bool accepted;
  };
  for (const Case c : {Case{8, 10, true}, {16, 100, true}, {16, 101, false}, {8, 883, false}}) {
    const Bytes jpeg = ManyScanJpeg(c.side, c.scans);
    ASSERT_FALSE(LibjpegComplains(jpeg)) << c.scans << " scans";
    try {
      const RgbaImage image = DecodeJpeg(jpeg, "scans.jpg", [](int, int) { return 1; });
      EXPECT_TRUE(c.accepted) << c.scans << " scans decoded";
      ASSERT_EQ(image.width, c.side);
      ASSERT_EQ(image.height, c.side);
      for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        ASSERT_EQ(image.rgba[i], 128) << c.scans << " scans, pixel " << i / 4;
        ASSERT_EQ(image.rgba[i + 1], 128) << c.scans << " scans, pixel " << i / 4;
        ASSERT_EQ(image.rgba[i + 2], 128) << c.scans << " scans, pixel " << i / 4;
      }
    } catch (const Failure& failure) {
      EXPECT_FALSE(c.accepted) << c.scans << " scans refused: " << failure.what();
      EXPECT_EQ(failure.Code(), kBadData) << failure.what();
      EXPECT_NE(std::string(failure.what()).find("scans.jpg: cannot decode the JPEG: more than 100 scans"), std::string::npos)
          << failure.what();
    }
  }

  Scratch dir;
  WriteAll(dir / "scans.jpg", ManyScanJpeg(8, 883));
  const ToolRun run = RunTool({(dir / "scans.jpg").string(), (dir / "out.v").string()});
  EXPECT_EQ(run.status, 65) << run.error;
  EXPECT_NE(run.error.find((dir / "scans.jpg").string() + ": cannot decode the JPEG: more than 100 scans"), std::string::npos)
      << run.error;
  EXPECT_EQ(dir.Names(), std::set<std::string>{"scans.jpg"});
}

TEST(PictureTools, ForceReplacesAndEveryEndingSignalLeavesTheOldFile) {
  Scratch dir, tmp;
  const fs::path out = dir / "moment.png";
  WriteAll(out, Bytes{'o', 'l', 'd'});
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Ended while it runs the presenter for an hour of machine time, once its
  // temporary file is there.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const ToolRun stopped = RunTool(
        {VULQA_SAMPLE_PICTURE, out.string(), "--at", "3600", "--force"},
        [&](pid_t pid) {
          EXPECT_TRUE(WaitFor([&] { return dir.Names().size() >= 2; })) << "no temporary file appeared";
          kill(pid, signal_number);
        },
        tmp.Path().string(), NoCoreDump);
    EXPECT_EQ(stopped.status, 128 + signal_number) << strsignal(signal_number);
    EXPECT_EQ(ReadAll(out), (Bytes{'o', 'l', 'd'})) << strsignal(signal_number);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"moment.png"}) << strsignal(signal_number);
    EXPECT_TRUE(tmp.Names().empty()) << strsignal(signal_number);  // the presenter's private folder is gone too
  }

  const ToolRun replaced = RunTool({VULQA_SAMPLE_PICTURE, out.string(), "--at", "1", "--force"}, {}, tmp.Path().string());
  EXPECT_EQ(replaced.status, 0) << replaced.error;
  EXPECT_EQ(std::get<IndexedImage>(DecodePng(ReadAll(out), "moment.png")).width, 320);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"moment.png"});
  EXPECT_TRUE(tmp.Names().empty());
}

TEST(PictureTools, ForceWritesThroughSymbolicLinks) {
  const mode_t mask = umask(022);
  umask(mask);
  struct LinkCase {
    std::string name;
    std::optional<fs::perms> target_mode;  // the file the link names, if there is one
    fs::perms want;
  };
  const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  const std::vector<LinkCase> cases = {
      {"link to a file", owner_rw | fs::perms::group_read, owner_rw | fs::perms::group_read},
      {"dangling link", std::nullopt, static_cast<fs::perms>(0666 & ~mask)},
  };
  for (const LinkCase& c : cases) {
    Scratch dir;
    fs::create_directory(dir / "pictures");
    const fs::path target = dir / "pictures" / "sunset.v";
    if (c.target_mode) {
      WriteAll(target, Bytes{'o', 'l', 'd'});
      fs::permissions(target, *c.target_mode);
    }
    fs::create_symlink("pictures/sunset.v", dir / "vulqa.v");
    const ToolRun run = RunTool({VULQA_SAMPLE_PICTURE, (dir / "vulqa.v").string(), "--force"});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.error;
    EXPECT_TRUE(fs::is_symlink(dir / "vulqa.v")) << c.name;
    EXPECT_EQ(ReadAll(target), ReadAll(VULQA_SAMPLE_PICTURE)) << c.name;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.want) << c.name;
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"pictures", "vulqa.v"})) << c.name;
    EXPECT_EQ(Scratch::NamesIn(dir / "pictures"), std::set<std::string>{"sunset.v"}) << c.name;
  }
}

TEST(PictureTools, ForceWritesIntoDevicesAndFifosAndNeverReplacesThem) {
  // What a regular file gets, for what a FIFO's reader should get.
  Scratch plain;
  ASSERT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (plain / "plain.png").string()}).status, 0);
  const Bytes want = ReadAll(plain / "plain.png");

  enum class Reader { kNone, kReads, kQuits };
  struct SpecialCase {
    std::string name;
    std::function<int(const fs::path&)> make;  // 0, or the errno of making it
    fs::file_type type;
    std::string output;  // the name given, or its link's
    Reader reader;
    int code;
    std::string message;  // part of standard error, after "OUT: "
  };
  const auto device = [](unsigned minor) {
    return [minor](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0 ? 0 : errno; };
  };
  const auto fifo = [](const fs::path& p) { return mkfifo(p.c_str(), 0666) == 0 ? 0 : errno; };
  const auto socket_file = [](const fs::path& p) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
    const int made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return made;
  };
  const std::vector<SpecialCase> cases = {
      {"the null device", device(3), fs::file_type::character, "o.png", Reader::kNone, 0, ""},
      {"a full device", device(7), fs::file_type::character, "o.png", Reader::kNone, 74, "cannot write: No space left on device"},
      {"an .mp4 into a device", device(3), fs::file_type::character, "o.mp4", Reader::kNone, 73, "is not a regular file, and an .mp4 needs one"},
      {"a FIFO being read", fifo, fs::file_type::fifo, "o.png", Reader::kReads, 0, ""},
      {"a FIFO nothing reads", fifo, fs::file_type::fifo, "o.png", Reader::kNone, 73, "is a FIFO that nothing reads (start its reader first)"},
      {"a FIFO whose reader quits", fifo, fs::file_type::fifo, "o.gif", Reader::kQuits, 74, "cannot write: Broken pipe"},
      {"a socket", socket_file, fs::file_type::socket, "o.png", Reader::kNone, 73, "is not a regular file, a character device or a FIFO"},
  };
  for (const SpecialCase& c : cases) {
    for (const bool through_link : {false, true}) {
      const std::string label = c.name + (through_link ? " through a link" : "");
      Scratch dir;
      const fs::path special = dir / (through_link ? "special" : c.output);
      if (const int error = c.make(special); error != 0) {
        ADD_FAILURE() << label << ": cannot make it here: " << std::strerror(error);
        continue;
      }
      if (through_link) fs::create_symlink("special", dir / c.output);
      const fs::path out = dir / c.output;
      const std::set<std::string> before = dir.Names();

      // The reader holds the FIFO open before the command starts, and takes
      // what comes until the command has ended and the FIFO is empty.
      int read_end = -1;
      if (c.reader != Reader::kNone) read_end = open(special.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      Bytes got;
      std::atomic<bool> ended{false};
      std::thread reader;
      if (c.reader == Reader::kReads) {
        reader = std::thread([&] {
          std::uint8_t buffer[4096];
          for (;;) {
            const ssize_t n = read(read_end, buffer, sizeof buffer);
            if (n > 0) {
              got.insert(got.end(), buffer, buffer + n);
            } else if (n == 0 && ended) {
              return;
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
        });
      }
      const std::vector<std::string> args = {VULQA_SAMPLE_PICTURE, out.string(), "--force"};
      const ToolRun run = c.reader == Reader::kQuits
                              ? RunTool(args, [&](pid_t) {
                                  // Gone once the first bytes are there, with more to come.
                                  EXPECT_TRUE(WaitFor([&] {
                                    std::uint8_t byte = 0;
                                    return read(read_end, &byte, 1) == 1;
                                  })) << label << ": nothing was written";
                                  close(read_end);
                                  read_end = -1;
                                })
                              : RunTool(args);
      ended = true;
      if (reader.joinable()) reader.join();
      if (read_end >= 0) close(read_end);

      EXPECT_EQ(run.status, c.code) << label << ": " << run.error;
      if (c.code == 0) {
        EXPECT_EQ(run.error, "") << label;
      } else {
        EXPECT_NE(run.error.find(out.string() + ": " + c.message), std::string::npos) << label << ": " << run.error;
      }
      EXPECT_EQ(fs::symlink_status(special).type(), c.type) << label << " was replaced";
      EXPECT_EQ(dir.Names(), before) << label;
      if (c.reader == Reader::kReads) {
        EXPECT_EQ(got, want) << label;
      }
    }
  }
}

TEST(PictureTools, TemporaryNamesFitWhereverTheOutputNameDoes) {
  // 242 is the longest name whose ".NAME.part-XXXXXX" fits in 255 bytes.
  for (const std::size_t length : {std::size_t{242}, std::size_t{243}, std::size_t{255}}) {
    Scratch dir;
    const std::string name = std::string(length - 2, 'n') + ".v";
    const ToolRun run = RunTool({VULQA_SAMPLE_PICTURE, (dir / name).string()});
    EXPECT_EQ(run.status, 0) << length << ": " << run.error;
    EXPECT_EQ(dir.Names(), std::set<std::string>{name}) << length;
  }
  // Shortened between characters, never inside one.
  const std::string prefix = OutputFile::TemporaryPrefix(std::string(240, 'a') + "\xC3\xA9\xC3\xA9.png", 255);
  EXPECT_EQ(prefix, "." + std::string(240, 'a') + "~.part-");
  EXPECT_EQ(OutputFile::TemporaryPrefix("vulqa.v", 255), ".vulqa.v.part-");
}

TEST(PictureTools, LeftoverTemporaryFilesOfTheSameOutputAreRemoved) {
  Scratch dir;
  const auto make = [&](const std::string& name, int age_seconds) {
    WriteAll(dir / name, Bytes{'x'});
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  make(".out.v.part-Old123", 120);    // a run killed two minutes ago: goes
  make(".out.v.part-New123", 5);      // perhaps a run still starting: stays
  make(".out.v.part-Busy12", 120);    // a run still writing (it holds the lock): stays
  make(".other.v.part-Old123", 120);  // another output's: stays
  make(".out.v.part-Old1234", 120);   // not our pattern: stays
  const int busy = open((dir / ".out.v.part-Busy12").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  const ToolRun run = RunTool({VULQA_SAMPLE_PICTURE, (dir / "out.v").string()});
  close(busy);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"out.v", ".out.v.part-New123", ".out.v.part-Busy12",
                                                ".other.v.part-Old123", ".out.v.part-Old1234"}));
}

// The bytes this process has read so far, as the kernel counts them.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST(PictureTools, ImagesAreReadOnlyAsFarAsTheyAreUsed) {
  // Files of 10 GB, nearly all a hole: a JPEG and a PNG whose headers claim
  // billions of pixels, and a small JPEG with zeros after its end.
  Bytes huge_jpeg = MakeJpeg(16, 16, [](int x, int y) { return Gradient(x, y, 16, 16); });
  for (std::size_t i = 0; i + 8 < huge_jpeg.size(); ++i) {
    if (huge_jpeg[i] == 0xFF && huge_jpeg[i + 1] == 0xC0) {  // the frame header: height, then width
      for (std::size_t k : {5u, 6u, 7u, 8u}) huge_jpeg[i + k] = 0xEA;
      break;
    }
  }
  Bytes huge_png = MakeRgbPng(16, 16, [](int x, int y) { return Gradient(x, y, 16, 16); });
  for (std::size_t k = 16; k < 24; ++k) huge_png[k] = k % 4 == 0 ? 0x00 : 0x80;  // 8421504 x 8421504
  Bytes unended_jpeg = MakeJpeg(64, 48, [](int x, int y) { return Gradient(x, y, 64, 48); });
  ASSERT_EQ(unended_jpeg[unended_jpeg.size() - 2], 0xFF);
  ASSERT_EQ(unended_jpeg.back(), 0xD9);
  unended_jpeg.resize(unended_jpeg.size() - 2);
  // 1 x 1000001 (0x0F4241), its header's checksum made again.
  Bytes tall_png = MakeRgbPng(1, 1, [](int, int) { return Rgb8{1, 2, 3}; });
  const Bytes tall_size = {0, 0, 0, 1, 0x00, 0x0F, 0x42, 0x41};
  std::copy(tall_size.begin(), tall_size.end(), tall_png.begin() + 16);
  const std::uint32_t header_crc = static_cast<std::uint32_t>(crc32(0, tall_png.data() + 12, 17));
  for (int k = 0; k < 4; ++k) tall_png[29 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(header_crc >> (24 - 8 * k));
  struct SparseCase {
    std::string name;
    Bytes start;
    std::string error;  // empty: converts
  };
  const std::vector<SparseCase> cases = {
      {"huge.jpg", huge_jpeg,
       "the image is too large: 60138 x 60138, more than the 100 million pixels read; make it smaller first"},
      {"huge.png", huge_png,
       "the image is too large: 8421504 x 8421504, more than the 100 million pixels read; make it smaller first"},
      // Few pixels, but more on a side than libpng takes.
      {"tall.png", tall_png,
       "the image is too large: 1 x 1000001, more than the 1000000 pixels on a side libpng reads; make it smaller first"},
      {"tallest.png", MakeRgbPng(1, 1'000'000, [](int, int) { return Rgb8{1, 2, 3}; }), ""},  // just as many: read
      {"padded.jpg", MakeJpeg(64, 48, [](int x, int y) { return Gradient(x, y, 64, 48); }), ""},
      // Without its end marker, libjpeg would look for one through all 10 GB.
      {"unended.jpg", unended_jpeg,
       "cannot decode the JPEG: it goes on past 1 MB, more than a JPEG of 64 x 48 needs, without its end marker"},
  };
  for (const SparseCase& c : cases) {
    Scratch dir;
    WriteAll(dir / c.name, c.start);
    fs::resize_file(dir / c.name, std::uint64_t{10} << 30);
    Job job;
    job.input = (dir / c.name).string();
    const std::uint64_t before = BytesRead();
    if (const Result<Picture> picture = LoadPicture(job, [](const std::string&) {}); picture) {
      EXPECT_EQ(c.error, "") << c.name << " was converted";
    } else {
      const Failure& failure = picture.Error();
      EXPECT_EQ(failure.Code(), kBadData) << c.name;
      EXPECT_NE(c.error, "") << c.name << ": " << failure.what();
      EXPECT_NE(std::string(failure.what()).find(c.error), std::string::npos) << c.name << ": " << failure.what();
    }
    EXPECT_LT(BytesRead() - before, std::uint64_t{1} << 20) << c.name;
  }
}

TEST(PictureTools, AFileSizeLimitIsAWriteError) {
  Scratch dir;
  const ToolRun run = RunTool({VULQA_SAMPLE_PICTURE, (dir / "c.gif").string(), "--seconds", "2"}, {}, "", [] {
    const rlimit small{100'000, 100'000};
    setrlimit(RLIMIT_FSIZE, &small);
  });
  EXPECT_EQ(run.status, 74) << run.error;
  EXPECT_NE(run.error.find((dir / "c.gif").string() + ": cannot write: File too large"), std::string::npos) << run.error;
  EXPECT_TRUE(dir.Names().empty());
}

TEST(PictureTools, RecordingsThatCannotFitAreRefusedAndAFullDiskIsAWriteError) {
  SmallFileSystem small(64 * 1024);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Reason() << ")";
  const Scratch& dir = small.Folder();

  // A minute of 640 x 480: about 320 MB, refused before anything is written.
  const ToolRun refused = RunTool({VULQA_SAMPLE_PICTURE, (dir / "c.gif").string(), "--seconds", "60"});
  EXPECT_EQ(refused.status, 73) << refused.error;
  EXPECT_NE(refused.error.find((dir / "c.gif").string() + ": needs about 32"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find(" MB and its file system has 67.1 MB free"), std::string::npos) << refused.error;
  EXPECT_TRUE(dir.Names().empty());

  // Ten minutes of a small GIF fits, until something else fills the disk
  // while it records.
  const ToolRun filled = RunTool({VULQA_SAMPLE_PICTURE, (dir / "long.gif").string(), "--seconds", "600", "--size", "32x24"},
                                 [&](pid_t pid) {
                                   EXPECT_TRUE(WaitFor([&] { return !dir.Names().empty(); })) << "no temporary file appeared";
                                   kill(pid, SIGSTOP);
                                   std::ofstream filler(dir / "filler", std::ios::binary);
                                   const std::vector<char> block(1 << 16, 'f');
                                   while (filler.write(block.data(), block.size())) {}
                                   filler.close();
                                   kill(pid, SIGCONT);
                                 });
  EXPECT_EQ(filled.status, 74) << filled.error;
  EXPECT_NE(filled.error.find((dir / "long.gif").string() + ": cannot write: No space left on device"), std::string::npos)
      << filled.error;
  EXPECT_EQ(dir.Names(), std::set<std::string>{"filler"});
}

// The picture from a quantizer's result, as the web page hands it over: two
// colours over a placed part of 4 x 2 at (10, 20). The darker goes first in
// the round and takes entries 2..128 (its run: 253 entries shared by two,
// the second starting at (253 + 1) / 2 = 127 entries on), the lighter
// 129..254; entries 0, 1 and 255 and everything outside the part stay 0.
TEST(PictureTools, PictureFromColoursPutsEachColourAtTheStartOfItsRun) {
  Placement placement;
  placement.x = 10;
  placement.y = 20;
  placement.width = 4;
  placement.height = 2;
  const std::vector<Rgb8> colours = {{255, 255, 255}, {0, 0, 0}};
  const std::vector<std::uint8_t> indices = {0, 1, 1, 0, 1, 1, 0, 0};
  const Picture picture = PictureFromColours(placement, indices, colours);
  for (int entry = 0; entry < 256; ++entry) {
    const int expected = entry >= 2 && entry <= 128 ? 0 : entry >= 129 && entry <= 254 ? 63 : -1;
    for (int c = 0; c < 3; ++c) {
      const int value = picture.palette[static_cast<std::size_t>(entry * 3 + c)];
      EXPECT_EQ(value, expected < 0 ? 0 : expected) << "entry " << entry;
    }
  }
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool inside = x >= 10 && x < 14 && y >= 20 && y < 22;
      const int expected = !inside ? 0 : indices[static_cast<std::size_t>((y - 20) * 4 + x - 10)] == 0 ? 129 : 2;
      ASSERT_EQ(picture.pixels[static_cast<std::size_t>(y * 320 + x)], expected) << x << "," << y;
    }
  }
  // A result that does not fit the placement is refused, not read past.
  const std::vector<std::uint8_t> beyond = {0, 1, 2, 0, 1, 1, 0, 0};
  EXPECT_THROW(PictureFromColours(placement, beyond, colours), std::invalid_argument);
  EXPECT_THROW(PictureFromColours(placement, std::vector<std::uint8_t>(7), colours), std::invalid_argument);
  EXPECT_THROW(PictureFromColours(placement, indices, std::vector<Rgb8>{}), std::invalid_argument);
  EXPECT_THROW(PictureFromColours(placement, indices, std::vector<Rgb8>(254)), std::invalid_argument);
}

// --- standard input and output, mistaken options, the bar ---

// A pseudo-terminal of the test's own, `columns` wide (0: it tells no
// size), read as the command writes on it.
class Terminal {
 public:
  explicit Terminal(unsigned short columns) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = columns == 0 ? 0 : 24;
    opened_ = openpty(&master_, &slave_, nullptr, nullptr, &size) == 0;
    if (!opened_) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        text_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~Terminal() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (opened_) {
      close(slave_);
      close(master_);
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool Opened() const { return opened_; }
  int Slave() const { return slave_; }
  std::string Text() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  int master_ = -1, slave_ = -1;
  bool opened_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

// In the child: `path` as standard input or output.
void Redirect(int fd, const fs::path& path) {
  const int opened = fd == STDIN_FILENO ? open(path.c_str(), O_RDONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  dup2(opened, fd);
}

TEST(PictureTools, StandardInputIsToldByItsBytesAndStandardOutputByTo) {
  Scratch files;
  const Bytes sample = ReadAll(VULQA_SAMPLE_PICTURE);
  std::string warning;
  WriteAll(files / "photo.png", MakeRgbPng(120, 90, [](int x, int y) { return Gradient(x, y, 120, 90); }));
  WriteAll(files / "photo.jpg", MakeJpeg(120, 90, [](int x, int y) { return Gradient(x, y, 120, 90); }));
  ASSERT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (files / "cycling.gif").string(), "--seconds", "0.1", "--size", "32x24"}).status, 0);
  ASSERT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (files / "cycling.mp4").string(), "--seconds", "0.1", "--size", "32x24"}).status, 0);
  // What the same conversions make from and into named files.
  for (const char* name : {"photo.png", "photo.jpg"}) {
    ASSERT_EQ(RunTool({(files / name).string(), (files / (std::string(name) + ".v")).string()}).status, 0) << name;
  }
  ASSERT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (files / "sample.png").string()}).status, 0);
  WriteAll(files / "photo.png.v.txt", Bytes{'h', 'e', 'l', 'l', 'o'});

  struct StreamCase {
    std::string name;
    std::string in;  // the file on standard input, or "": the sample named
    std::vector<std::string> args;  // after IN; "{out}" is the file written by name
    bool to_standard_output;
    int code;
    std::string message;  // part of standard error; "" for none at all
    std::string want;     // the file in `files` whose bytes are made
  };
  const std::string conv = VULQA_CONVERT;
  const std::vector<StreamCase> cases = {
      {"a picture on standard input", VULQA_SAMPLE_PICTURE, {"-", "{out}.png"}, false, 0, "", "sample.png"},
      {"a PNG on standard input", (files / "photo.png").string(), {"-", "{out}.v"}, false, 0, "", "photo.png.v"},
      {"a JPEG on standard input", (files / "photo.jpg").string(), {"-", "{out}.v"}, false, 0, "", "photo.jpg.v"},
      {"a recording on standard input", (files / "cycling.gif").string(), {"-", "{out}.v"}, false, 65,
       "vulqa-convert: standard input: is a GIF, a recording, which cannot be read", ""},
      {"an MP4 on standard input", (files / "cycling.mp4").string(), {"-", "{out}.v"}, false, 65,
       "vulqa-convert: standard input: is an MP4, a recording, which cannot be read", ""},
      {"something else on standard input", (files / "photo.png.v").string() + ".txt", {"-", "{out}.png"}, false, 65,
       "vulqa-convert: standard input: not a PNG or a JPEG (by its first bytes), and too short for a picture: 5 bytes, "
       "a picture has 64768", ""},
      {"--fit for a picture on standard input", VULQA_SAMPLE_PICTURE, {"-", "{out}.v", "--fit", "cover"}, false, 64,
       "--fit is for making a picture from an image", ""},
      {"a PNG to standard output", "", {"-", "--to", "png"}, true, 0, "", "sample.png"},
      {"a GIF to standard output", "", {"-", "--to", "GIF", "--seconds", "0.1", "--size", "32x24"}, true, 0, "",
       "cycling.gif"},
      {"both standard", VULQA_SAMPLE_PICTURE, {"-", "-", "--to", "png"}, true, 0, "", "sample.png"},
      {"standard output without --to", "", {"-"}, true, 64,
       "vulqa-convert: - as OUT (standard output) has no name to tell its kind: give --to KIND, with KIND v, png, gif, "
       "webp or mp4", ""},
      {"an MP4 to standard output", "", {"-", "--to", "mp4", "--seconds", "0.1"}, true, 73,
       "vulqa-convert: standard output: cannot take an .mp4", ""},
      {"--to a kind that is not written", "", {"-", "--to", "jpeg"}, true, 64,
       "vulqa-convert: --to must be v, png, gif, webp or mp4, not \"jpeg\"", ""},
      {"--to against the name's ending", "", {"{out}.png", "--to", "gif"}, false, 64,
       "{out}.png: ends in .png, but --to gives gif", ""},
      {"--to for a name without an ending", "", {"{out}", "--to", "png"}, false, 0, "", "sample.png"},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const fs::path out = dir / "out", stdout_file = files / "stdout";
    std::vector<std::string> args;
    if (c.in.empty()) args.push_back(VULQA_SAMPLE_PICTURE);
    for (std::string a : c.args) {
      if (const auto at = a.find("{out}"); at != std::string::npos) a.replace(at, 5, out.string());
      args.push_back(a);
    }
    fs::remove(stdout_file);
    const ToolRun run = RunTool(args, {}, "", [&] {
      if (!c.in.empty()) Redirect(STDIN_FILENO, c.in);
      Redirect(STDOUT_FILENO, stdout_file);
    });
    EXPECT_EQ(run.status, c.code) << run.error;
    std::string message = c.message;
    if (const auto at = message.find("{out}"); at != std::string::npos) message.replace(at, 5, out.string());
    if (message.empty()) {
      EXPECT_EQ(run.error, "");
    } else {
      EXPECT_NE(run.error.find(message), std::string::npos) << run.error;
    }
    if (c.want.empty()) {
      EXPECT_TRUE(dir.Names().empty());
      EXPECT_EQ(fs::file_size(stdout_file), 0u);
      continue;
    }
    const Bytes made = c.to_standard_output ? ReadAll(stdout_file) : ReadAll(dir.Names().size() == 1 ? dir / *dir.Names().begin() : out);
    EXPECT_EQ(made, ReadAll(files / c.want));
    EXPECT_EQ(dir.Names().size(), c.to_standard_output ? 0u : 1u);
  }

  // Standard input through a pipe, whose size nothing tells.
  Scratch dir;
  const ToolRun piped = testing::RunTool(
      "/bin/sh", {"-c", "cat \"$1\" | \"$2\" - \"$3\"", "sh", (files / "photo.jpg").string(), conv, (dir / "p.v").string()});
  EXPECT_EQ(piped.status, 0) << piped.error;
  EXPECT_EQ(ReadAll(dir / "p.v"), ReadAll(files / "photo.jpg.v"));
  // A JPEG without its end marker, then bytes without end: refused, not read for ever.
  Bytes unended = ReadAll(files / "photo.jpg");
  unended.resize(unended.size() - 2);
  WriteAll(files / "unended.jpg", unended);
  const ToolRun endless = testing::RunTool(
      "/bin/sh", {"-c", "cat \"$1\" /dev/zero | \"$2\" - \"$3\"", "sh", (files / "unended.jpg").string(), conv,
                  (dir / "e.v").string()});
  EXPECT_EQ(endless.status, 65) << endless.error;
  EXPECT_NE(endless.error.find("standard input: cannot decode the JPEG: it goes on past"), std::string::npos)
      << endless.error;
  fs::remove(files / "unended.jpg");
  // Standard output named through /proc, whose link for a pipe names no file.
  const ToolRun named_pipe = testing::RunTool(
      "/bin/sh", {"-c", "\"$1\" -f \"$2\" /dev/stdout --to png | cat > \"$3\"", "sh", conv, VULQA_SAMPLE_PICTURE,
                  (dir / "piped.png").string()});
  EXPECT_EQ(named_pipe.status, 0) << named_pipe.error;
  EXPECT_EQ(named_pipe.error, "");
  EXPECT_EQ(ReadAll(dir / "piped.png"), ReadAll(files / "sample.png"));
  fs::remove(dir / "piped.png");

  // Terminals: nothing is read from one, and nothing binary is written on one.
  Terminal terminal(80);
  ASSERT_TRUE(terminal.Opened());
  const ToolRun typed = RunTool({"-", (dir / "t.v").string()}, {}, "", [&] { dup2(terminal.Slave(), STDIN_FILENO); });
  EXPECT_EQ(typed.status, 66) << typed.error;
  EXPECT_NE(typed.error.find("vulqa-convert: standard input: is a terminal; pipe the input in"), std::string::npos)
      << typed.error;
  const ToolRun shown = RunTool({VULQA_SAMPLE_PICTURE, "-", "--to", "png"}, {}, "", [&] { dup2(terminal.Slave(), STDOUT_FILENO); });
  EXPECT_EQ(shown.status, 73) << shown.error;
  EXPECT_NE(shown.error.find("vulqa-convert: standard output: is a terminal, and a PNG is not text: redirect it to a "
                             "file (> out.png)"),
            std::string::npos)
      << shown.error;
  // Nor on one named, even with --force: itself, or standard output by its name.
  const char* const terminal_name = ttyname(terminal.Slave());
  ASSERT_NE(terminal_name, nullptr);
  for (const std::string& named : {std::string(terminal_name), std::string("/dev/stdout")}) {
    const ToolRun written = RunTool({VULQA_SAMPLE_PICTURE, named, "--to", "png", "--force"}, {}, "",
                                    [&] { dup2(terminal.Slave(), STDOUT_FILENO); });
    EXPECT_EQ(written.status, 73) << named << ": " << written.error;
    EXPECT_NE(written.error.find("vulqa-convert: " + named + ": is a terminal, and what is written is not text"),
              std::string::npos)
        << written.error;
  }
  EXPECT_EQ(terminal.Text(), "");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"p.v"});
}

TEST(PictureTools, ClosedStandardStreamsNeverTakeTheOutputsPlace) {
  // A picture whose PNG comes with a warning (a palette byte above 63),
  // written while standard error was the next number open() would give.
  Scratch dir;
  Bytes picture = ReadAll(VULQA_SAMPLE_PICTURE);
  picture[0] = 100;
  WriteAll(dir / "bright.v", picture);
  ASSERT_EQ(RunTool({(dir / "bright.v").string(), (dir / "want.png").string()}).status, 0);
  const Bytes want = ReadAll(dir / "want.png");
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GT(want.size(), signature.size());
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), want.begin()));
  struct Closed {
    std::string name;
    std::vector<int> fds;
  };
  const std::vector<Closed> cases = {
      {"standard error", {STDERR_FILENO}},
      {"standard output and error", {STDOUT_FILENO, STDERR_FILENO}},
      {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}},
  };
  for (const Closed& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "got.png");
    const ToolRun run = RunTool({(dir / "bright.v").string(), (dir / "got.png").string()}, {}, "", [&] {
      for (const int fd : c.fds) close(fd);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadAll(dir / "got.png"), want);
  }
}

TEST(PictureTools, MistakenOptionsAndOutputsSayWhatIsWrong) {
  struct Mistake {
    std::string name;
    std::vector<std::string> args;  // "{dir}" is the test's folder
    int code;
    std::string message;  // the whole first line of standard error
  };
  const std::vector<Mistake> cases = {
      {"a value for a flag", {"--dither=yes", "in.png", "{dir}/o.v"}, 64,
       "vulqa-convert: --dither takes no value (give it alone), not \"--dither=yes\""},
      {"a value for a shortened flag", {"--forc=1", "in.png", "{dir}/o.v"}, 64,
       "vulqa-convert: --force takes no value (give it alone), not \"--forc=1\""},
      {"a shortened option that could be two", {"--f", "in.png", "{dir}/o.v"}, 64,
       "vulqa-convert: --f could be --fit or --force; give more of its name"},
      {"an option that does not exist", {"--colour", "in.png", "{dir}/o.v"}, 64, "vulqa-convert: unknown option --colour"},
      {"a short option that does not exist", {"-x", "in.png", "{dir}/o.v"}, 64, "vulqa-convert: unknown option -x"},
      {"a file whose name begins with -", {"-x.jpg", "{dir}/o.v"}, 64,
       "vulqa-convert: unknown option -x (for a file named -x.jpg, give ./-x.jpg or put -- before it)"},
      {"such a file as OUT, its first letter an option", {VULQA_SAMPLE_PICTURE, "-qo.png"}, 64,
       "vulqa-convert: unknown option -o (for a file named -qo.png, give ./-qo.png or put -- before it)"},
      {"a wrong value after =", {"--fit=yes", "in.png", "{dir}/o.v"}, 64,
       "vulqa-convert: --fit must be contain or cover, not \"yes\""},
      // Names and arguments as given reach the terminal with no control in
      // them; letters of any language as they are.
      {"a file named with an escape sequence", {"{dir}/a\x1b[31mRED.png", "{dir}/o.v"}, 66,
       "vulqa-convert: {dir}/a\\x1b[31mRED.png: No such file or directory"},
      {"a file named in UTF-8", {"{dir}/\xc3\x84rger.png", "{dir}/o.v"}, 66,
       "vulqa-convert: {dir}/\xc3\x84rger.png: No such file or directory"},
      {"an option with a control character and a byte that is no UTF-8", {"--col\aour\xff", "in.png", "{dir}/o.v"}, 64,
       "vulqa-convert: unknown option --col\\x07our\\xff"},
      {"a folder as OUT", {VULQA_SAMPLE_PICTURE, "{dir}/folder.png"}, 73, "vulqa-convert: {dir}/folder.png: is a folder"},
      {"a link to a folder as OUT", {VULQA_SAMPLE_PICTURE, "{dir}/link.png"}, 73, "vulqa-convert: {dir}/link.png: is a folder"},
      {"a folder as OUT with --force", {VULQA_SAMPLE_PICTURE, "{dir}/folder.png", "--force"}, 73,
       "vulqa-convert: {dir}/folder.png: is a folder"},
  };
  for (const Mistake& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    fs::create_directory(dir / "folder.png");
    fs::create_directory_symlink("folder.png", dir / "link.png");
    std::vector<std::string> args;
    for (std::string a : c.args) {
      if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.Path().string());
      args.push_back(a);
    }
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.code) << run.error;
    std::string message = c.message;
    if (const auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, dir.Path().string());
    EXPECT_EQ(run.error.substr(0, run.error.find('\n')), message);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"folder.png", "link.png"}));
    EXPECT_TRUE(Scratch::NamesIn(dir / "folder.png").empty());
  }
}

TEST(PictureTools, AnEncoderOutOfMemorySaysSo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
  Scratch dir;
  const ToolRun run = RunTool({VULQA_SAMPLE_PICTURE, (dir / "c.mp4").string(), "--seconds", "1"}, {}, "", [] {
    const rlimit limit{200'000 * 1024, 200'000 * 1024};
    setrlimit(RLIMIT_AS, &limit);
  });
  EXPECT_EQ(run.status, 74) << run.error;
  EXPECT_NE(run.error.find("vulqa-convert: cannot start the H.264 encoder: out of memory for frames of 640 x 400 "
                           "(this process may have 195 MB: ulimit -v 200000); allow the process more memory, or give "
                           "a smaller --size"),
            std::string::npos)
      << run.error;
  EXPECT_TRUE(dir.Names().empty());
#endif
}

TEST(PictureTools, TheBarFitsTheTerminal) {
  // Worked out by hand for a label of 28 characters, half done.
  const std::string label = "recording /tmp/x/cycling.gif";
  struct LineCase {
    int columns;
    std::string line;
  };
  const std::vector<LineCase> lines = {
      {80, label + " [" + std::string(15, '#') + std::string(15, '.') + "]  50%"},  // 66 of 79
      {67, label + " [" + std::string(15, '#') + std::string(15, '.') + "]  50%"},  // 66 of 66: the widest bar just fits
      {66, label + " [" + std::string(14, '#') + std::string(15, '.') + "]  50%"},  // one column less, one less in the bar
      {47, label + " [#####.....]  50%"},                                           // the narrowest bar beside the whole label
      {46, "...rding /tmp/x/cycling.gif [#####.....]  50%"},                      // 45 of 45: the label shortened
      {40, ".../tmp/x/cycling.gif [#####.....]  50%"},
      {30, "...ling.gif [#####.....]  50%"},                                       // eight characters of it are the least
      {29, " 50%"},
      {5, " 50%"},
      {4, ""},
      {0, ""},
  };
  for (const LineCase& c : lines) {
    EXPECT_EQ(Progress::Line(label, 0.5, c.columns), c.line) << c.columns << " columns";
  }
  // Columns are characters, not bytes: 21 of them, in 22 bytes, fit in 39.
  EXPECT_EQ(Progress::Line("é" + std::string(20, 'a'), 1.0, 40), "é" + std::string(20, 'a') + " [##########] 100%");

  // The real command in a terminal 40 columns wide, or one that tells no
  // size with COLUMNS=30; and with --quiet, no bar at all.
  struct TerminalCase {
    unsigned short columns;
    const char* columns_variable;  // nullptr: unset
    bool quiet;
    std::size_t widest;
  };
  const std::vector<TerminalCase> terminals = {{40, "100", false, 39}, {0, "30", false, 29}, {40, nullptr, true, 0}};
  for (const TerminalCase& c : terminals) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, COLUMNS=" + (c.columns_variable ? c.columns_variable : "unset") +
                 (c.quiet ? ", --quiet" : ""));
    Scratch dir;
    Terminal terminal(c.columns);
    ASSERT_TRUE(terminal.Opened());
    std::vector<std::string> args = {VULQA_SAMPLE_PICTURE, (dir / "c.webp").string(), "--seconds", "30", "--size", "160x120"};
    if (c.quiet) args.push_back("--quiet");
    const auto in_child = [&] {
      dup2(terminal.Slave(), STDERR_FILENO);
      if (c.columns_variable) {
        setenv("COLUMNS", c.columns_variable, 1);
      } else {
        unsetenv("COLUMNS");
      }
    };
    // Stopped once its bar has been drawn a few times; --quiet runs to its end.
    const ToolRun run = RunTool(args, [&](pid_t pid) {
      if (c.quiet) return;
      EXPECT_TRUE(WaitFor([&] {
        const std::string text = terminal.Text();
        return std::count(text.begin(), text.end(), '%') >= 3;
      }))
          << "no bar appeared: " << terminal.Text();
      kill(pid, SIGINT);
    }, "", in_child);
    EXPECT_EQ(run.status, c.quiet ? 0 : 128 + SIGINT) << run.error;
    const std::string text = terminal.Text();
    if (c.quiet) {
      EXPECT_EQ(text, "");
      continue;
    }
    // Each drawing of the bar: after a carriage return, up to the erasing
    // of the rest of the line; never a line feed.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    std::size_t bars = 0;
    for (std::size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
      const std::size_t end = text.find("\033[K", at);
      ASSERT_NE(end, std::string::npos) << text;
      const std::string line = text.substr(at + 1, end - at - 1);
      if (line.empty()) continue;  // the bar taken away
      EXPECT_LE(line.size(), c.widest) << line;
      EXPECT_NE(line.find('%'), std::string::npos) << line;
      ++bars;
    }
    EXPECT_GE(bars, 3u);
  }
}

}  // namespace
}  // namespace vulqa::convert

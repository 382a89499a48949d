// The terminal's images as units: what the encoders write is decoded here
// (PNG by libpng, sixel by a small decoder of this file) and compared pixel
// by pixel with the picture; the query's answers are told from keys.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/iterm2.h"
#include "hosts/terminal/kitty.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/protocols.h"
#include "hosts/terminal/query.h"
#include "machine/vga.h"

namespace vulqa {
namespace {

// A picture of single-pixel detail and a palette of distinct colours.
void Fill(Vga& vga, int seed) {
  vga.SetMode(PictureMode);
  vga.Out(DacWriteIndex, 0);
  for (int e = 0; e < 256; ++e) {
    vga.Out(DacData, static_cast<std::uint8_t>((e * 37 + seed) % 64));
    vga.Out(DacData, static_cast<std::uint8_t>((e * 11 + seed) % 64));
    vga.Out(DacData, static_cast<std::uint8_t>((e * 23 + seed) % 64));
  }
  auto pixels = vga.FrameBufferForWriting();
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) pixels[y * PictureWidth + x] = static_cast<std::uint8_t>((x * 7 + y * 13 + (x ^ y)) & 0xFF);
  }
}

// The picture of the table's row `name`, as the host makes it.
std::unique_ptr<TerminalPicture> Picture(std::string_view name) {
  const TerminalProtocol* protocol = ProtocolNamed(name);
  if (protocol == nullptr) {
    ADD_FAILURE() << "no protocol " << name;
    return MakeCellPicture(TerminalColours::kTrueColour);
  }
  return protocol->make(TerminalColours::kTrueColour);
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else break;  // padding
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

struct DecodedPng {
  int width = 0, height = 0;
  std::vector<std::uint8_t> indices;
  std::vector<std::uint8_t> palette;  // red, green, blue per entry
};

std::optional<DecodedPng> DecodePng(const std::string& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
  if ((image.format & PNG_FORMAT_FLAG_COLORMAP) == 0) return std::nullopt;
  DecodedPng out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.indices.resize(PNG_IMAGE_SIZE(image));
  out.palette.resize(PNG_IMAGE_COLORMAP_SIZE(image));
  image.format = PNG_FORMAT_RGB_COLORMAP;
  out.palette.resize(PNG_IMAGE_COLORMAP_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.indices.data(), 0, out.palette.data())) return std::nullopt;
  return out;
}

// The source pixel under the centre of a pixel of the picture enlarged to
// width x height, worked out the plain way.
std::size_t SourceIndex(int x, int y, int width, int height) {
  const int sx = static_cast<int>((x + 0.5) * PictureWidth / width);
  const int sy = static_cast<int>((y + 0.5) * PictureHeight / height);
  return static_cast<std::size_t>(sy * PictureWidth + sx);
}

// The colour each pixel of the enlarged picture must show: that source
// pixel through the colour table.
std::array<int, 3> Expected(const Vga& vga, int x, int y, int width, int height) {
  const Colour& c = vga.Colours()[vga.FrameBuffer()[SourceIndex(x, y, width, height)]];
  return {Intensity8(c.red), Intensity8(c.green), Intensity8(c.blue)};
}

TEST(TerminalImages, ScaledPictureShowsEverySourcePixelUnblended) {
  Vga vga;
  Fill(vga, 0);
  // Reduced too (as the converter records small files): no longer every
  // source pixel, but still the one under each centre.
  for (auto [w, h] : {std::pair{320, 200}, {537, 403}, {640, 480}, {1000, 750}, {401, 301}, {160, 100}, {333, 207},
                      {1, 1}}) {
    const std::vector<std::uint8_t> scaled = ScaleIndices(vga.FrameBuffer(), w, h);
    std::vector<bool> seen(FrameBufferSize, false);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int sx = static_cast<int>((x + 0.5) * PictureWidth / w), sy = static_cast<int>((y + 0.5) * PictureHeight / h);
        ASSERT_EQ(scaled[static_cast<std::size_t>(y * w + x)], vga.FrameBuffer()[static_cast<std::size_t>(sy * PictureWidth + sx)])
            << w << " x " << h << " at " << x << ", " << y;
        seen[static_cast<std::size_t>(sy * PictureWidth + sx)] = true;
      }
    }
    if (w >= PictureWidth && h >= PictureHeight) {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "source pixels lost at " << w << " x " << h;
    }
  }
}

// The kitty graphics commands in `bytes`: their keys and their whole payload.
struct KittyCommand {
  std::map<std::string, std::string> keys;
  std::string payload;
};
std::vector<KittyCommand> KittyCommands(std::string_view bytes) {
  std::vector<KittyCommand> commands;
  bool more = false;
  for (std::size_t at = bytes.find("\x1b_G"); at != std::string_view::npos; at = bytes.find("\x1b_G", at)) {
    const std::size_t end = bytes.find("\x1b\\", at);
    const std::string_view body = bytes.substr(at + 3, end - at - 3);
    const std::size_t semicolon = std::min(body.find(';'), body.size());
    if (!more) commands.emplace_back();
    KittyCommand& command = commands.back();
    std::string_view keys = body.substr(0, semicolon);
    while (!keys.empty()) {
      const std::size_t comma = std::min(keys.find(','), keys.size());
      const std::string_view pair = keys.substr(0, comma);
      command.keys[std::string(pair.substr(0, pair.find('=')))] = std::string(pair.substr(pair.find('=') + 1));
      keys.remove_prefix(std::min(comma + 1, keys.size()));
    }
    if (semicolon < body.size()) command.payload += body.substr(semicolon + 1);
    more = command.keys["m"] == "1";
    command.keys.erase("m");
    at = end + 2;
  }
  return commands;
}

// The iTerm2 inline image in `bytes`: its arguments and its payload.
struct Iterm2Image {
  std::map<std::string, std::string> arguments;
  std::string payload;
};
std::optional<Iterm2Image> Iterm2Images(std::string_view bytes) {
  const std::string_view start = "\x1b]1337;File=";
  const std::size_t at = bytes.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t colon = bytes.find(':', at), bell = bytes.find('\a', at);
  if (colon == std::string_view::npos || bell == std::string_view::npos || bell < colon) return std::nullopt;
  Iterm2Image image;
  std::string_view arguments = bytes.substr(at + start.size(), colon - at - start.size());
  while (!arguments.empty()) {
    const std::size_t semicolon = std::min(arguments.find(';'), arguments.size());
    const std::string_view pair = arguments.substr(0, semicolon);
    image.arguments[std::string(pair.substr(0, pair.find('=')))] = std::string(pair.substr(pair.find('=') + 1));
    arguments.remove_prefix(std::min(semicolon + 1, arguments.size()));
  }
  image.payload = bytes.substr(colon + 1, bell - colon - 1);
  return image;
}

// Both escapes at sizes odd and even, one pixel among them, the colours
// changed between frames and the pixels not: each frame's PNG decodes to
// the picture in the colours of the moment, and iTerm2 is told the PNG's
// very size in bytes (its base64 padding not counted).
TEST(TerminalImages, ImagePngIsThePictureInTheColoursOfTheMoment) {
  const TerminalGeometry geometries[] = {{1, 2, 1, 1}, {1, 2, 7, 3}, {3, 3, 107, 100}, {100, 31, 7, 15}, {80, 25, 8, 16}};
  for (const bool kitty : {true, false}) {
    for (const TerminalGeometry& geometry : geometries) {
      const ImagePlace place = PlaceImage(geometry, kitty ? geometry.rows : geometry.rows - 1, !kitty);
      const std::string what = std::string(kitty ? "kitty " : "iTerm2 ") + std::to_string(place.width) + " x " +
                               std::to_string(place.height);
      Vga vga;
      Fill(vga, 0);
      std::unique_ptr<TerminalPicture> picture =
          kitty ? MakeKittyPicture(TerminalColours::kTrueColour) : MakeIterm2Picture(TerminalColours::kTrueColour);
      picture->Resize(geometry);
      for (int seed : {0, 5}) {
        Fill(vga, seed);  // the same indices, other colours: only the palette changes
        std::string out;
        picture->Frame(vga, out);
        std::string file;
        if (kitty) {
          const std::vector<KittyCommand> commands = KittyCommands(out);
          ASSERT_FALSE(commands.empty()) << what;
          file = DecodeBase64(commands.back().payload);
        } else {
          const std::optional<Iterm2Image> image = Iterm2Images(out);
          ASSERT_TRUE(image.has_value()) << what;
          file = DecodeBase64(image->payload);
          EXPECT_EQ(image->arguments.at("size"), std::to_string(file.size())) << what;
          EXPECT_EQ(image->arguments.at("width"), std::to_string(place.width) + "px") << what;
          EXPECT_EQ(image->arguments.at("height"), std::to_string(place.height) + "px") << what;
        }
        const std::optional<DecodedPng> png = DecodePng(file);
        ASSERT_TRUE(png.has_value()) << what;
        ASSERT_EQ(png->width, place.width) << what;
        ASSERT_EQ(png->height, place.height) << what;
        for (int y = 0; y < png->height; ++y) {
          for (int x = 0; x < png->width; ++x) {
            const std::uint8_t e = png->indices[static_cast<std::size_t>(y * png->width + x)];
            const std::array<int, 3> got{png->palette[3u * e], png->palette[3u * e + 1], png->palette[3u * e + 2]};
            ASSERT_EQ(got, Expected(vga, x, y, png->width, png->height)) << what << " at " << x << ", " << y;
          }
        }
      }
    }
  }
}

// An image takes the window's 4:3 fit, the dependent side rounded to the
// nearest pixel (not down), then the largest image sent as its bound.
TEST(TerminalImages, ImagePlaceIsTheWindowsFitRoundedToNearest) {
  struct Case {
    TerminalGeometry geometry;
    bool whole_cells;
    ImagePlace place;
  };
  const Case cases[] = {
      // 640 x 230: 230 * 4 / 3 = 306.67, so 307 across, (640 - 307) / 2 = 166
      // in: cell 20 and six; on a cell's corner, cell 20.
      {{80, 23, 8, 10}, false, {307, 230, 20, 0, 6, 0}},
      {{80, 23, 8, 10}, true, {307, 230, 20, 0, 0, 0}},
      // 82 x 400: 82 * 3 / 4 = 61.5, so 62 down, (400 - 62) / 2 = 169 from the
      // top: row 16 and nine.
      {{41, 40, 2, 10}, false, {82, 62, 0, 16, 0, 9}},
      // 1400 x 1100: 4:3 would be 1400 x 1050, bounded to 1000 x 750, 200 in
      // and 175 down: cell 20, row 8 and 15.
      {{140, 55, 10, 20}, false, {1000, 750, 20, 8, 0, 15}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceImage(c.geometry, c.geometry.rows, c.whole_cells), c.place)
        << c.geometry.columns << " x " << c.geometry.rows << " of " << c.geometry.cell_width << " x "
        << c.geometry.cell_height << (c.whole_cells ? ", whole cells" : "");
  }
}

TEST(TerminalImages, KittyFramesAreThePictureAtItsPlaceUnderOneId) {
  Vga vga;
  Fill(vga, 0);
  const TerminalGeometry geometry{100, 30, 7, 15};  // 700 x 450 pixels
  const ImagePlace place = PlaceImage(geometry, geometry.rows, false);
  EXPECT_EQ(place, (ImagePlace{600, 450, 7, 0, 1, 0}));
  std::unique_ptr<TerminalPicture> picture = Picture("kitty");
  picture->Resize(geometry);
  for (int seed : {0, 9}) {
    Fill(vga, seed);
    std::string out;
    picture->Frame(vga, out);
    EXPECT_NE(out.find("\x1b[1;8H"), std::string::npos) << "the image's cell";
    std::vector<KittyCommand> commands = KittyCommands(out);
    if (seed == 0) {
      // The first frame lays black under every cell, from the top-left one:
      // one black pixel stretched over 100 x 30 cells, under the picture.
      ASSERT_EQ(commands.size(), 2u);
      const KittyCommand& backdrop = commands[0];
      EXPECT_NE(out.find("\x1b[1;1H\x1b_G"), std::string::npos) << "the backdrop's cell";
      EXPECT_EQ(backdrop.keys.at("a"), "T");
      EXPECT_EQ(backdrop.keys.at("i"), "7032");
      EXPECT_EQ(backdrop.keys.at("f"), "24");
      EXPECT_EQ(backdrop.keys.at("s"), "1");
      EXPECT_EQ(backdrop.keys.at("v"), "1");
      EXPECT_EQ(backdrop.keys.at("c"), "100");
      EXPECT_EQ(backdrop.keys.at("r"), "30");
      EXPECT_EQ(backdrop.keys.at("C"), "1");
      EXPECT_EQ(DecodeBase64(backdrop.payload), std::string(3, '\0'));
      EXPECT_LT(std::stoi(backdrop.keys.at("z")), std::stoi(commands[1].keys.at("z")));
      EXPECT_LT(std::stoi(commands[1].keys.at("z")), 0) << "the picture under the text";
      commands.erase(commands.begin());
    }
    ASSERT_EQ(commands.size(), 1u) << "a frame after the first is the picture alone";
    EXPECT_EQ(commands[0].keys.at("a"), "T");
    EXPECT_EQ(commands[0].keys.at("i"), "7031");
    EXPECT_EQ(commands[0].keys.at("X"), "1");
    EXPECT_EQ(commands[0].keys.at("C"), "1");
    const std::optional<DecodedPng> png = DecodePng(DecodeBase64(commands[0].payload));
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, place.width);
    ASSERT_EQ(png->height, place.height);
    for (int y = 0; y < png->height; y += 7) {
      for (int x = 0; x < png->width; x += 3) {
        const std::uint8_t e = png->indices[static_cast<std::size_t>(y * png->width + x)];
        const std::array<int, 3> got{png->palette[3u * e], png->palette[3u * e + 1], png->palette[3u * e + 2]};
        ASSERT_EQ(got, Expected(vga, x, y, png->width, png->height)) << x << ", " << y;
      }
    }
    std::string again;
    picture->Frame(vga, again);
    EXPECT_EQ(again, "") << "nothing changed, nothing sent";
  }
  std::string remove;
  picture->Remove(remove);
  const std::vector<KittyCommand> deleted = KittyCommands(remove);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].keys.at("a"), "d");
  EXPECT_EQ(deleted[0].keys.at("i"), "7031");
  EXPECT_EQ(deleted[1].keys.at("a"), "d");
  EXPECT_EQ(deleted[1].keys.at("i"), "7032");
}

// iTerm2 is sent the same palette PNG as a file, at the cursor, on a cell's
// corner and clear of the last row: 700 x 435 pixels above it (29 rows of
// 15), 4:3 is 580 x 435, 60 in, on a cell's corner 56: cell 8.
TEST(TerminalImages, Iterm2FramesAreTheSamePngAsAFileOnACellsCorner) {
  Vga vga;
  const TerminalGeometry geometry{100, 30, 7, 15};
  std::unique_ptr<TerminalPicture> picture = Picture("iterm2");
  picture->Resize(geometry);
  for (int seed : {0, 9}) {
    Fill(vga, seed);
    std::string out;
    picture->Frame(vga, out);
    const std::string head = "\x1b[1;9H\x1b]1337;File=inline=1;size=";
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << "the image at its cell";
    const std::size_t colon = out.find(':', at), bell = out.find('\a', at);
    ASSERT_NE(colon, std::string::npos);
    ASSERT_NE(bell, std::string::npos);
    const std::string arguments = out.substr(at + head.size(), colon - at - head.size());
    const std::string file = DecodeBase64(std::string_view(out).substr(colon + 1, bell - colon - 1));
    EXPECT_EQ(arguments, std::to_string(file.size()) + ";width=580px;height=435px;preserveAspectRatio=0;doNotMoveCursor=1");
    const std::optional<DecodedPng> png = DecodePng(file);
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, 580);
    ASSERT_EQ(png->height, 435);
    for (int y = 0; y < png->height; y += 7) {
      for (int x = 0; x < png->width; x += 3) {
        const std::uint8_t e = png->indices[static_cast<std::size_t>(y * png->width + x)];
        const std::array<int, 3> got{png->palette[3u * e], png->palette[3u * e + 1], png->palette[3u * e + 2]};
        ASSERT_EQ(got, Expected(vga, x, y, png->width, png->height)) << x << ", " << y;
      }
    }
  }
  std::string remove;
  picture->Remove(remove);
  EXPECT_EQ(remove, "") << "iTerm2 keeps no image apart from its cells";
  // The size told is the file's at every length, with one, two or no
  // padding characters at the end of its base64.
  std::set<std::size_t> remainders;
  for (int columns = 60; columns < 80 && remainders.size() < 3; ++columns) {
    std::unique_ptr<TerminalPicture> sized = Picture("iterm2");
    sized->Resize({columns, 30, 7, 15});
    std::string out;
    sized->Frame(vga, out);
    const std::size_t at = out.find(";size="), semicolon = out.find(';', at + 1), colon = out.find(':', at);
    ASSERT_NE(colon, std::string::npos) << columns << " columns";
    const std::size_t told = std::stoul(out.substr(at + 6, semicolon - at - 6));
    const std::size_t file = DecodeBase64(std::string_view(out).substr(colon + 1, out.find('\a', colon) - colon - 1)).size();
    EXPECT_EQ(told, file) << columns << " columns";
    remainders.insert(file % 3);
  }
  EXPECT_EQ(remainders.size(), 3u) << "not every length of padding was tried";
}

// The terminal's work on a frame beyond reading it: sixel's parsing, at
// 3 MB a second (a frame of n bytes needs n / 3 microseconds); the others
// draw a frame as fast as they read it.
TEST(TerminalImages, OnlySixelFramesNeedTimeByTheirSize) {
  for (const char* name : {"sixel", "kitty", "iterm2", "cells"}) {
    SCOPED_TRACE(name);
    Vga vga;
    Fill(vga, 0);
    std::unique_ptr<TerminalPicture> picture = Picture(name);
    picture->Resize({100, 32, 6, 13});
    for (int seed : {0, 4}) {
      Fill(vga, seed);
      std::string out;
      picture->Frame(vga, out);
      ASSERT_FALSE(out.empty());
      const auto expected = std::string_view(name) == "sixel"
                                ? std::chrono::nanoseconds(static_cast<std::int64_t>(out.size()) * 1000 / 3)
                                : std::chrono::nanoseconds(0);
      EXPECT_EQ(picture->LastFrameNeeds(), expected) << out.size() << " bytes";
    }
  }
}

// Just enough of a sixel decoder: the raster size, the register definitions,
// and the pixels as register numbers.
struct DecodedSixel {
  int width = 0, height = 0;
  std::map<int, std::array<int, 3>> registers;  // percent
  std::vector<int> pixels;                      // -1 where nothing was drawn
};
DecodedSixel DecodeSixel(std::string_view bytes) {
  DecodedSixel out;
  const std::size_t start = bytes.find("\x1bP");
  const std::size_t q = bytes.find('q', start);
  const std::size_t end = bytes.find("\x1b\\", q);
  std::string_view data = bytes.substr(q + 1, end - q - 1);
  const auto number = [&](std::size_t& i) {
    int v = 0;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') v = v * 10 + (data[i++] - '0');
    return v;
  };
  int x = 0, band = 0, current = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (c == '"') {
      ++i;
      number(i), ++i, number(i), ++i;
      out.width = number(i);
      ++i;
      out.height = number(i);
      out.pixels.assign(static_cast<std::size_t>(out.width * out.height), -1);
    } else if (c == '#') {
      ++i;
      current = number(i);
      if (i < data.size() && data[i] == ';') {
        ++i;
        number(i), ++i;
        std::array<int, 3> rgb{};
        rgb[0] = number(i), ++i;
        rgb[1] = number(i), ++i;
        rgb[2] = number(i);
        out.registers[current] = rgb;
      }
    } else if (c == '$') {
      x = 0, ++i;
    } else if (c == '-') {
      x = 0, ++band, ++i;
    } else {
      int repeat = 1;
      if (c == '!') {
        ++i;
        repeat = number(i);
      }
      const int bits = data[i++] - '?';
      for (int r = 0; r < repeat; ++r, ++x) {
        for (int dy = 0; dy < 6; ++dy) {
          const int y = band * 6 + dy;
          if ((bits >> dy & 1) != 0 && x < out.width && y < out.height) {
            out.pixels[static_cast<std::size_t>(y * out.width + x)] = current;
          }
        }
      }
    }
  }
  return out;
}

TEST(TerminalImages, SixelFramesDecodeToThePictureWithTheColoursOfTheMoment) {
  struct Case {
    TerminalGeometry geometry;
    ImagePlace place;  // worked out by hand
  };
  const Case cases[] = {
      // xterm's 6 x 13 cells, 600 x 416 pixels: 4:3 in the 403 above the
      // last row, 537 across, 31 pixels in: cell 5 and one pixel.
      {{100, 32, 6, 13}, {537, 403, 5, 0, 1, 0}},
      // 700 x 572 pixels: 700 x 525, centred down, 23 pixels in: row 1 and ten.
      {{100, 44, 7, 13}, {700, 525, 0, 1, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.geometry.columns) + " x " + std::to_string(c.geometry.rows));
    const ImagePlace& place = c.place;
    Vga vga;
    std::unique_ptr<TerminalPicture> picture = Picture("sixel");
    picture->Resize(c.geometry);
    for (int seed : {0, 17}) {
      Fill(vga, seed);
      std::string out;
      picture->Frame(vga, out);
      EXPECT_NE(out.find("\x1b[" + std::to_string(place.row + 1) + ";" + std::to_string(place.column + 1) + "H\x1bP"),
                std::string::npos)
          << "the image's cell";
      const DecodedSixel sixel = DecodeSixel(out);
      ASSERT_EQ(sixel.width, place.x_offset + place.width);
      ASSERT_EQ(sixel.height, place.y_offset + place.height);
      for (int y = 0; y < sixel.height; ++y) {
        for (int x = 0; x < sixel.width; ++x) {
          const int r = sixel.pixels[static_cast<std::size_t>(y * sixel.width + x)];
          if (x < place.x_offset || y < place.y_offset) {
            // The offsets within the cell: left as they are, the black cell under them.
            ASSERT_EQ(r, -1) << "drawn at " << x << ", " << y << ", left of or above the picture";
            continue;
          }
          ASSERT_GE(r, 0) << "nothing drawn at " << x << ", " << y;
          // The register's colour: each 6-bit intensity as the nearest whole percent.
          const Colour& colour = vga.Colours()[vga.FrameBuffer()[SourceIndex(
              x - place.x_offset, y - place.y_offset, place.width, place.height)]];
          const std::array<int, 3> percent{static_cast<int>(std::lround(colour.red * 100.0 / 63)),
                                           static_cast<int>(std::lround(colour.green * 100.0 / 63)),
                                           static_cast<int>(std::lround(colour.blue * 100.0 / 63))};
          ASSERT_EQ(sixel.registers.at(r), percent) << x << ", " << y << ": register " << r;
        }
      }
    }
  }
}

// Where a sixel frame puts the picture, read from its bytes: the cell the
// cursor is moved to before the image, and within the image the columns
// and rows left undrawn before the picture's first pixel. Nothing drawn, no place.
ImagePlace SixelPlaceShown(const TerminalGeometry& geometry) {
  Vga vga;
  Fill(vga, 0);
  std::unique_ptr<TerminalPicture> picture = Picture("sixel");
  picture->Resize(geometry);
  std::string out;
  picture->Frame(vga, out);
  const std::size_t image = out.find("\x1bP");
  if (image == std::string::npos) return {};
  const std::size_t cursor = out.rfind("\x1b[", image);
  ImagePlace place;
  if (std::sscanf(out.c_str() + cursor, "\x1b[%d;%dH", &place.row, &place.column) != 2) {
    ADD_FAILURE() << "no cursor move before the image";
    return {};
  }
  --place.row;
  --place.column;
  const DecodedSixel sixel = DecodeSixel(out);
  const auto drawn = [&](int x, int y) { return sixel.pixels[static_cast<std::size_t>(y * sixel.width + x)] >= 0; };
  while (place.y_offset < sixel.height && !drawn(sixel.width - 1, place.y_offset)) ++place.y_offset;
  while (place.x_offset < sixel.width && !drawn(place.x_offset, sixel.height - 1)) ++place.x_offset;
  place.width = sixel.width - place.x_offset;
  place.height = sixel.height - place.y_offset;
  return place;
}

// Where the sixel image stands, worked out by hand: centred on the whole
// terminal where it stays clear of the last row, else as large as fits
// above it and as low as that allows.
TEST(TerminalImages, SixelImagesStandCentredClearOfTheLastRow) {
  struct Case {
    TerminalGeometry geometry;
    ImagePlace place;
  };
  const Case cases[] = {
      // 720 x 697: 720 x 540, (697 - 540) / 2 = 78 down: row 4 and ten; its
      // foot at 618, above the last row's 680.
      {{80, 41, 9, 17}, {720, 540, 0, 4, 0, 10}},
      // 400 x 320: 400 x 300 centred would end at 310, in the last row (from
      // 304); in the 304 above it, as low as it goes: 4 down.
      {{40, 20, 10, 16}, {400, 300, 0, 0, 0, 4}},
      // 1200 x 910: the largest image sent, 1000 x 750, 100 in and 80 down:
      // cell 16 and four, row 6 and two.
      {{200, 70, 6, 13}, {1000, 750, 16, 6, 4, 2}},
      // 480 x 312, xterm's 80 x 24: 4:3 in the 299 above the last row, 398.67
      // across, to the nearest 399, 40 in: cell 6 and four.
      {{80, 24, 6, 13}, {399, 299, 6, 0, 4, 0}},
      // One row: none above the last.
      {{80, 1, 8, 16}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SixelPlaceShown(c.geometry), c.place) << c.geometry.columns << " x " << c.geometry.rows << " of "
                                                     << c.geometry.cell_width << " x " << c.geometry.cell_height;
  }
}

// Sixel's registers are defined in percent: each 6-bit intensity v as the
// whole percent nearest v * 100 / 63, worked out by hand (no intensity lies
// halfway). 23 and 40 lie next to a rounding step on either side: 36.51 and
// 63.49.
TEST(TerminalImages, SixelRegistersAreTheNearestWholePercent) {
  struct Case {
    std::uint8_t intensity;
    int percent;
  };
  const Case cases[] = {{0, 0},   {1, 2},   {2, 3},   {16, 25}, {23, 37}, {31, 49},
                        {32, 51}, {40, 63}, {47, 75}, {62, 98}, {63, 100}};
  // Each intensity as red of one entry, green of the next and blue of a
  // third, from entry 10 on; the picture in blocks of 20 x 20 pixels, each
  // block one of these entries, so that every one of them is used and no other.
  Vga vga;
  vga.SetMode(PictureMode);
  std::map<int, std::array<int, 3>> expected;
  const int first = 10, entries = 3 * static_cast<int>(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const int e = first + 3 * static_cast<int>(i);
    const std::uint8_t v = cases[i].intensity;
    const int p = cases[i].percent;
    vga.Out(DacWriteIndex, static_cast<std::uint8_t>(e));
    for (std::uint8_t component : {v, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, v, std::uint8_t{0},
                                   std::uint8_t{63}, std::uint8_t{63}, v}) {
      vga.Out(DacData, component);
    }
    expected[e] = {p, 0, 0};
    expected[e + 1] = {0, p, 0};
    expected[e + 2] = {100, 100, p};
  }
  auto pixels = vga.FrameBufferForWriting();
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      pixels[static_cast<std::size_t>(y * PictureWidth + x)] = static_cast<std::uint8_t>(first + (y / 20 * 16 + x / 20) % entries);
    }
  }
  std::unique_ptr<TerminalPicture> picture = Picture("sixel");
  picture->Resize({100, 32, 6, 13});
  std::string out;
  picture->Frame(vga, out);
  EXPECT_EQ(DecodeSixel(out).registers, expected);
}

// kitty's pieces: at most 4096 base64 characters each, all but the last
// m=1, one last m=0; the keys in the first piece only. Payloads on either
// side of a whole piece and exact multiples of it.
TEST(TerminalImages, KittyPayloadsGoInPiecesEndedByOneLastPiece) {
  struct Case {
    std::size_t size;
    std::size_t pieces;
  };
  for (const Case c : {Case{0, 1}, {1, 1}, {4095, 1}, {4096, 1}, {4097, 2}, {8191, 2}, {8192, 2}, {8193, 3},
                       {12288, 3}, {40960, 10}}) {
    SCOPED_TRACE(c.size);
    std::string payload(c.size, 'A');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = "QUJD+/xyz09"[i % 11];
    std::string out;
    AppendKittyCommand("a=T,f=100,i=5", payload, out);
    std::vector<std::string_view> pieces;
    std::string_view rest = out;
    while (!rest.empty()) {
      ASSERT_EQ(rest.substr(0, 3), "\x1b_G") << "a piece begins with APC G";
      const std::size_t end = rest.find("\x1b\\");
      ASSERT_NE(end, std::string_view::npos) << "a piece ends with ST";
      pieces.push_back(rest.substr(3, end - 3));
      rest.remove_prefix(end + 2);
    }
    ASSERT_EQ(pieces.size(), c.pieces);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::string_view keys = i == 0 ? "a=T,f=100,i=5," : "";
      const std::string_view mark = i + 1 < pieces.size() ? "m=1;" : "m=0;";
      ASSERT_EQ(pieces[i].substr(0, keys.size() + 4), std::string(keys) + std::string(mark)) << "piece " << i;
      const std::string_view data = pieces[i].substr(keys.size() + 4);
      EXPECT_LE(data.size(), 4096u) << "piece " << i;
      if (i + 1 < pieces.size()) {
        EXPECT_EQ(data.size(), 4096u) << "piece " << i << " is not the last, and full";
      }
      joined += data;
    }
    EXPECT_EQ(joined, payload);
  }
}

// A picture shown anew in the colours already on screen (a picture whose
// palette is the default one) is still sent: new pixels alone make a frame.
// The picture is the terminal host's one record of what it drew: changed
// until a frame has taken the adapter as it is (also where a terminal too
// small or without a cell size draws nothing), then not until the adapter
// changes again.
TEST(TerminalImages, EachPictureTellsWhetherAFrameIsDue) {
  const struct {
    const char* name;
    const char* protocol;
    TerminalGeometry geometry;
  } cases[] = {
      {"cells", "cells", {80, 24, 8, 16}},
      {"cells in no terminal", "cells", {0, 0, 0, 0}},
      {"kitty", "kitty", {80, 24, 8, 16}},
      {"iterm2", "iterm2", {80, 24, 8, 16}},
      {"sixel without a cell size", "sixel", {80, 24, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vga vga;
    Fill(vga, 0);
    std::unique_ptr<TerminalPicture> picture = Picture(c.protocol);
    picture->Resize(c.geometry);
    EXPECT_TRUE(picture->Changed(vga)) << "before the first frame";
    std::string out;
    picture->Frame(vga, out);
    EXPECT_FALSE(picture->Changed(vga)) << "after a frame";
    Fill(vga, 3);  // new colours and pixels
    EXPECT_TRUE(picture->Changed(vga)) << "after the adapter changed";
    picture->Frame(vga, out);
    EXPECT_FALSE(picture->Changed(vga)) << "after the next frame";
  }
}

// Between frames the hidden cursor waits in the top-left corner, after the
// image (which moves it: sixel to below itself) and the text over it: a
// terminal made shorter (xterm) keeps the rows from the cursor's up and
// drops the others, where a cursor lower down would push the rows at the top
// into its scrollback, to be found there after the end.
TEST(TerminalImages, EachFrameEndsWithTheCursorInTheTopLeftCorner) {
  const std::string corner_then_end = "\x1b[H" + std::string(kSyncEnd);
  for (const char* protocol : {"kitty", "iterm2", "sixel"}) {
    SCOPED_TRACE(protocol);
    Vga vga;
    Fill(vga, 0);
    std::unique_ptr<TerminalPicture> picture = Picture(protocol);
    picture->Resize({80, 24, 8, 16});
    for (int seed : {0, 5}) {
      Fill(vga, seed);
      std::string out;
      picture->Frame(vga, out);
      ASSERT_GE(out.size(), corner_then_end.size()) << "frame " << seed;
      EXPECT_EQ(out.substr(out.size() - corner_then_end.size()), corner_then_end) << "frame " << seed;
    }
  }
}

TEST(TerminalImages, NewPixelsInTheSameColoursAreSent) {
  const TerminalGeometry geometry{100, 32, 6, 13};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TerminalPicture>()> make;
    std::function<int(const std::string&)> first_pixel;  // the index the frame shows at (0, 0)
  };
  const Case cases[] = {
      {"kitty", [] { return Picture("kitty"); },
       [](const std::string& out) {
         const std::vector<KittyCommand> commands = KittyCommands(out);
         if (commands.empty() || commands.back().keys.count("i") == 0 || commands.back().keys.at("i") != "7031") return -1;
         const std::optional<DecodedPng> png = DecodePng(DecodeBase64(commands.back().payload));
         return png ? int{png->indices[0]} : -1;
       }},
      // The picture stands one pixel into its cell (537 of 600 pixels across).
      {"sixel", [] { return Picture("sixel"); },
       [](const std::string& out) { return out.empty() ? -1 : DecodeSixel(out).pixels[1]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vga vga;
    Fill(vga, 0);
    std::unique_ptr<TerminalPicture> picture = c.make();
    picture->Resize(geometry);
    std::string out;
    picture->Frame(vga, out);
    ASSERT_EQ(c.first_pixel(out), vga.FrameBuffer()[0]);
    vga.FrameBufferForWriting()[0] = static_cast<std::uint8_t>(vga.FrameBuffer()[0] + 1);
    out.clear();
    picture->Frame(vga, out);
    EXPECT_EQ(c.first_pixel(out), vga.FrameBuffer()[0]) << "the new pixels were not sent";
  }
}

TEST(TerminalImages, HalfBlocksKeepFourToThreeWithTheRealCellShape) {
  struct Case {
    int columns, rows, cell_width, cell_height;
  };
  for (const Case c : {Case{80, 24, 6, 13}, {100, 32, 6, 13}, {80, 24, 9, 18}, {200, 30, 8, 16}, {80, 24, 0, 0}}) {
    HalfBlockRenderer renderer(TerminalColours::kTrueColour);
    renderer.Resize(c.columns, c.rows, c.cell_width, c.cell_height);
    Vga vga;
    Fill(vga, 0);
    std::string out;
    renderer.Frame(vga, out);
    const HalfBlockRenderer::Area area = renderer.PictureArea();
    const double cw = c.cell_width > 0 ? c.cell_width : 1, ch = c.cell_height > 0 ? c.cell_height : 2;
    const double shape = area.width * cw / (area.height_halves * ch / 2);
    // Within one cell (or half cell) of 4:3, and filling one side.
    EXPECT_NEAR(shape, 4.0 / 3.0, 4.0 / 3.0 * std::max(1.0 / area.width, 1.0 / area.height_halves) + 1e-9)
        << c.columns << " x " << c.rows << " of " << c.cell_width << " x " << c.cell_height;
    EXPECT_TRUE(area.width == c.columns || area.height_halves == 2 * c.rows);
  }
}

// Bytes as they are read, each read at its moment (milliseconds after the first).
struct Read {
  int at_ms;
  std::string bytes;
};

struct Told {
  std::string keys;
  bool attributes = false, kitty = false, sixel = false;
  int registers = 0, cell_width = 0, cell_height = 0;
  friend bool operator==(const Told&, const Told&) = default;
};

void PrintTo(const Told& t, std::ostream* os) {
  *os << "keys " << testing::PrintToString(t.keys) << (t.attributes ? " attributes" : "") << (t.kitty ? " kitty" : "")
      << (t.sixel ? " sixel" : "") << " registers " << t.registers << " cell " << t.cell_width << "x" << t.cell_height;
}

// What the answers tell after `reads`, each read whole or byte by byte at its
// moment, and then nothing more for a long time.
Told Tell(const std::vector<Read>& reads, bool bytewise) {
  const TerminalAnswers::Time start{};
  TerminalAnswers answers;
  std::string keys;
  int last = 0;
  for (const Read& r : reads) {
    const auto at = start + std::chrono::milliseconds(r.at_ms);
    if (bytewise) {
      for (char b : r.bytes) answers.Feed(std::string_view(&b, 1), at, keys);
    } else {
      answers.Feed(r.bytes, at, keys);
    }
    last = r.at_ms;
  }
  answers.Expire(start + std::chrono::milliseconds(last + 10'000), keys);
  EXPECT_FALSE(answers.Holding()) << "a sequence is still held long after its last byte";
  answers.Flush(keys);
  return {keys, answers.DeviceAttributesSeen(), answers.Kitty(), answers.Sixel(), answers.Registers(),
          answers.CellWidth(), answers.CellHeight()};
}

TEST(TerminalQuery, AnswersAreTakenOutAndKeysKeptInOrder) {
  const std::string esc = "\x1b", st = "\x1b\\";
  struct Case {
    std::vector<Read> reads;
    Told told;
  };
  const Case cases[] = {
      {{{0, "\x1b[?62;22c"}}, {"", true}},
      {{{0, "\x1b_Gi=31;OK\x1b\\\x1b[6;16;8t\x1b[?62;4;22c"}}, {"", true, true, true, 0, 8, 16}},
      {{{0, "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?63;1;2;4;6c"}}, {"", true, false, true}},
      {{{0, "\x1b[?1;0;256S\x1b[?63;4c"}}, {"", true, false, true, 256}},
      {{{0, "\x1b[?1;3;0S\x1b[?64;4c"}}, {"", true, false, true}},
      // kitty's answer ended by BEL rather than the string terminator.
      {{{0, "\x1b_Gi=31;OK\a\x1b[?62c"}}, {"", true, true}},
      // Keys before, between and after the answers, cursor and function keys among them.
      {{{0, "a\x1b[Ab\x1b[?62;4cc\x1b[1;5C\x1b[15~\x1bOP\x1b[[A"}}, {"a\x1b[Abc\x1b[1;5C\x1b[15~\x1bOP\x1b[[A", true, false, true}},
      // Esc typed just before an answer; an Esc and a letter (Alt+x).
      {{{0, "\x1b\x1b[?62c\x1bx"}}, {"\x1b\x1bx", true}},
      // Answers nobody asked for (a DCS, OSC by BEL and by ST, secondary
      // attributes, a mode report) are dropped, before the attributes and after.
      {{{0, "\x1bP>|xterm(390)\x1b\\\x1b]11;rgb:0000/0000/0000\a\x1b[?62c\x1b]10;rgb:ffff/ffff/ffff\x1b\\"
            "\x1b[>41;390;0c\x1b[?2026;2$y\x1b^private\x1b\\\x1bXsos\x1b\\k"}},
       {"k", true}},
      // Answers that come after the attributes are read as the others.
      {{{0, "\x1b[?62c"}, {120, "\x1b[6;20;10t"}, {130, "\x1bP1$r0m\x1b\\"}}, {"", true, false, false, 0, 10, 20}},
      // 8-bit introducers: the attributes by C1 CSI, a DCS ended by C1 ST.
      {{{0, "\x9b?63;4c\x90" "1$r0m\x9cq"}}, {"q", true, false, true}},
      // UTF-8 letters whose second byte is a C1 introducer elsewhere (ě, Ő, ǝ).
      {{{0, "\xc4\x9b\xc5\x90x\xc7\x9d"}}, {"\xc4\x9b\xc5\x90x\xc7\x9d"}},
      // Cut off: a kitty answer without its end, then keys after a pause.
      {{{0, "\x1b_Gi=31;O"}, {300, "ab"}, {400, "c"}}, {"abc"}},
      // The attributes cut off after their parameters: the key after the pause is kept.
      {{{0, "\x1b[?62;"}, {300, "a"}}, {"a"}},
      // A string cut off by the next answer's Esc.
      {{{0, "\x1b_Gi=31;O\x1b[?62;4c"}}, {"", true, false, true}},
      // A string that never ends and pauses no longer than 40 ms: given up
      // 500 ms after its first byte, and what follows is read afresh.
      {{{0, "\x1b_G"}, {40, "i"}, {80, "="}, {120, "3"}, {160, "1"}, {200, ";"}, {240, "O"}, {280, "K"},
        {320, "x"}, {360, "x"}, {400, "x"}, {440, "x"}, {480, "x"}, {520, "yz"}},
       {"yz"}},
      // Longer than any answer asked for: read to its end and dropped.
      {{{0, "\x1bP" + std::string(600, 'x') + st + "a"}}, {"a"}},
      {{{0, "\x1b[?62;" + std::string(600, '4') + "c"}}, {""}},
      {{{0, "\x1b_G" + std::string(600, 'x')}, {200, "b"}}, {"b"}},
      // No answer at all: what was held back is given up, the keys kept.
      {{{0, "hello\x1b[?6"}}, {"hello"}},
      // A key's sequence split over two reads 10 ms apart, anywhere: one key still.
      {{{0, "\x1b[1"}, {10, "5~"}}, {"\x1b[15~"}},
      {{{0, "\x1b"}, {10, "[1;5"}, {20, "C"}}, {"\x1b[1;5C"}},
      {{{0, "\x1bO"}, {10, "P"}}, {"\x1bOP"}},
      // Esc alone, Esc and one byte, held until the pause: keys after all.
      {{{0, "\x1b"}, {100, "x"}}, {"\x1bx"}},
      {{{0, "\x1bP"}}, {"\x1bP"}},
      {{{0, "\x1b["}, {100, "q"}}, {"\x1b[q"}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      std::string what;
      for (const Read& r : c.reads) what += "@" + std::to_string(r.at_ms) + " " + testing::PrintToString(r.bytes) + " ";
      EXPECT_EQ(Tell(c.reads, bytewise), c.told) << what << (bytewise ? "byte by byte" : "");
    }
  }
}

TEST(TerminalQuery, TheDeviceAttributesClassIsNoFeature) {
  // The first number is the terminal's class (VT100 1, VT220 62, VT320 63,
  // VT420 64); only a later 4 announces sixel.
  struct Case {
    const char* answer;
    bool sixel;
  };
  for (const Case c : {Case{"\x1b[?4c", false}, {"\x1b[?62;4c", true}, {"\x1b[?4;4c", true}, {"\x1b[?1;2c", false},
                       {"\x1b[?63;1;2;6;22c", false}, {"\x1b[?64;14;24;44c", false}, {"\x1b[?65;1;4c", true},
                       {"\x1b[?c", false}, {"\x1b[?4;6c", false}}) {
    const Told told = Tell({{0, c.answer}}, false);
    EXPECT_TRUE(told.attributes) << testing::PrintToString(c.answer);
    EXPECT_EQ(told.sixel, c.sixel) << testing::PrintToString(c.answer);
  }
}

TEST(TerminalQuery, ACellSizeIsOneAFontCanHave) {
  struct Case {
    const char* answer;
    int width, height;
  };
  for (const Case c : {Case{"\x1b[6;16;8t", 8, 16}, {"\x1b[6;1;1t", 1, 1}, {"\x1b[6;512;512t", 512, 512},
                       {"\x1b[6;513;8t", 0, 0}, {"\x1b[6;16;513t", 0, 0}, {"\x1b[6;0;8t", 0, 0},
                       {"\x1b[6;16;0t", 0, 0}, {"\x1b[6;30000000;30000000t", 0, 0},
                       {"\x1b[6;2147483647;2147483647t", 0, 0}, {"\x1b[6;99999999999;8t", 0, 0},
                       {"\x1b[6;16t", 0, 0}}) {
    const Told told = Tell({{0, c.answer + std::string("\x1b[?62c")}}, false);
    EXPECT_EQ(told.cell_width, c.width) << testing::PrintToString(c.answer);
    EXPECT_EQ(told.cell_height, c.height) << testing::PrintToString(c.answer);
  }
  // A place worked out from such a size is none at all, never a wrapped number.
  for (int cell : {513, 30'000'000, 2'147'483'647}) {
    EXPECT_EQ(PlaceImage({80, 24, cell, cell}, 24, true), ImagePlace{}) << cell;
    EXPECT_EQ(PlaceImage({80, 24, 8, cell}, 24, false), ImagePlace{}) << cell;
  }
  // The largest cell still places the picture: at the largest image sent, 1000 x 750.
  EXPECT_EQ(PlaceImage({80, 24, 512, 512}, 24, true), (ImagePlace{1000, 750, 39, 11, 0, 0}));
}

TEST(TerminalQuery, ACutOffSequenceIsGivenUpAtItsDeadline) {
  const TerminalAnswers::Time start{};
  const auto ms = [&](int n) { return start + std::chrono::milliseconds(n); };
  TerminalAnswers answers;
  std::string keys;
  answers.Feed("\x1b[?62;", ms(0), keys);
  EXPECT_EQ(answers.Deadline(), ms(50)) << "50 ms after its last byte";
  answers.Expire(ms(49), keys);
  EXPECT_TRUE(answers.Holding());
  answers.Feed("4", ms(45), keys);
  EXPECT_EQ(answers.Deadline(), ms(95));
  for (int at = 90; at <= 450; at += 45) answers.Feed(";4", ms(at), keys);
  EXPECT_EQ(answers.Deadline(), ms(500)) << "500 ms after its first byte, however it trickles";
  answers.Expire(ms(499), keys);
  EXPECT_TRUE(answers.Holding());
  answers.Expire(ms(500), keys);
  EXPECT_FALSE(answers.Holding());
  EXPECT_EQ(keys, "");
  EXPECT_FALSE(answers.DeviceAttributesSeen());
  EXPECT_EQ(answers.Deadline(), TerminalAnswers::Time::max()) << "nothing held, nothing to wait for";
}

// The one choice, from the environment, the answers and the geometry: what
// the terminal takes, what it gets at its size, and what it is asked first.
TEST(TerminalGraphicsChoice, TheEnvironmentThenTheAnswersThenTheSizeDecide) {
  const std::string kitty_question = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  const TerminalGeometry sized{80, 24, 8, 16}, unsized{80, 24, 0, 0};
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> answers;  // none: not asked (yet)
    TerminalGeometry geometry;
    bool size_in_pixels;
    const char* takes;  // null: only the answers can tell
    const char* gets;
    bool ask;
    std::string questions;
    std::string error;
  };
  const Case cases[] = {
      // The environment announces the terminal: no question of the protocol.
      {{{"TERM", "xterm-kitty"}}, {}, sized, true, "kitty", "kitty", false, "", ""},
      {{{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", "3"}}, {}, sized, true, "kitty", "kitty", false, "", ""},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "WezTerm"}}, {}, sized, true, "kitty", "kitty", false, "", ""},
      {{{"TERM_PROGRAM", "ghostty"}}, {}, sized, true, "kitty", "kitty", false, "", ""},
      {{{"TERM", "xterm-ghostty"}}, {}, sized, true, "kitty", "kitty", false, "", ""},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, {}, sized, true, "iterm2", "iterm2", false, "", ""},
      // ...but its size in pixels not told: asked for the cell size alone,
      // and the cells until it is known.
      {{{"TERM", "xterm-kitty"}}, {}, unsized, false, "kitty", "cells", true, "", ""},
      {{{"TERM", "xterm-kitty"}}, "\x1b[6;16;8t\x1b[?62c", sized, false, "kitty", "kitty", false, "", ""},
      {{{"TERM", "xterm-kitty"}}, "\x1b[?62c", unsized, false, "kitty", "cells", false, "", ""},
      // A size in pixels too small for a cell is still told: nothing asked.
      {{{"TERM", "xterm-kitty"}}, {}, unsized, true, "kitty", "cells", false, "", ""},
      // A multiplexer inside kitty, screen, the console: no images get through.
      {{{"TERM", "tmux-256color"}, {"KITTY_WINDOW_ID", "3"}, {"TMUX", "/tmp/t,1,0"}}, {}, sized, true, "cells", "cells", false, "", ""},
      {{{"TERM", "xterm-kitty"}, {"STY", "1.pts-0"}}, {}, sized, false, "cells", "cells", false, "", ""},
      {{{"TERM", "xterm-kitty"}, {"TERM_PROGRAM", "tmux"}}, {}, sized, false, "cells", "cells", false, "", ""},
      {{{"TERM", "screen"}}, {}, sized, false, "cells", "cells", false, "", ""},
      {{{"TERM", "linux"}}, {}, unsized, false, "cells", "cells", false, "", ""},
      {{{"TERM", "dumb"}}, {}, unsized, false, "cells", "cells", false, "", ""},
      // Set but empty counts as unset.
      {{{"TERM", "xterm-kitty"}, {"TMUX", ""}, {"VULQA_TERMINAL_GRAPHICS", ""}}, {}, sized, true, "kitty", "kitty", false, "", ""},
      // Nothing told: the terminal is asked, kitty's own question first.
      {{{"TERM", "xterm"}}, {}, sized, true, nullptr, "cells", true, kitty_question, ""},
      {{}, {}, unsized, false, nullptr, "cells", true, kitty_question, ""},
      // What it answered.
      {{{"TERM", "xterm"}}, "\x1b_Gi=31;OK\x1b\\\x1b[?62;4c", sized, true, "kitty", "kitty", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b_Gi=31;ENOENT:no\x1b\\\x1b[?62;4c", sized, true, "sixel", "sixel", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b[?1;0;256S\x1b[?63;4c", sized, true, "sixel", "sixel", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b[?1;0;255S\x1b[?63;4c", sized, true, "cells", "cells", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b[?1;0;16S\x1b[?63;4c", sized, true, "cells", "cells", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b[?62;22c", sized, true, "cells", "cells", false, "", ""},
      {{{"TERM", "xterm"}}, "", sized, true, "cells", "cells", false, "", ""},
      // Sixel, but no cell size, or one no font has: the cells.
      {{{"TERM", "xterm"}}, "\x1b[?63;4c", unsized, false, "sixel", "cells", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b[?63;4c", {80, 24, 513, 16}, true, "sixel", "cells", false, "", ""},
      {{{"TERM", "xterm"}}, "\x1b[?63;4c", {80, 24, 512, 512}, true, "sixel", "sixel", false, "", ""},
      // The setting, whatever the terminal seems to be.
      {{{"TERM", "xterm-kitty"}, {"VULQA_TERMINAL_GRAPHICS", "cells"}}, {}, unsized, false, "cells", "cells", false, "", ""},
      {{{"TERM", "screen"}, {"VULQA_TERMINAL_GRAPHICS", "sixel"}}, {}, sized, true, "sixel", "sixel", false, "", ""},
      {{{"TERM", "xterm-kitty"}, {"VULQA_TERMINAL_GRAPHICS", "iterm2"}}, {}, unsized, false, "iterm2", "cells", true, "", ""},
      {{{"VULQA_TERMINAL_GRAPHICS", "kitty"}}, "\x1b[?63;4c", sized, false, "kitty", "kitty", false, "", ""},
      {{{"VULQA_TERMINAL_GRAPHICS", "png"}}, {}, sized, true, "cells", "cells", false, "",
       "VULQA_TERMINAL_GRAPHICS must be kitty, iterm2, sixel or cells, not \"png\""},
      {{{"VULQA_TERMINAL_GRAPHICS", "Kitty"}}, {}, sized, true, "cells", "cells", false, "",
       "VULQA_TERMINAL_GRAPHICS must be kitty, iterm2, sixel or cells, not \"Kitty\""},
  };
  for (const Case& c : cases) {
    const std::string what = testing::PrintToString(c.variables) + " " + testing::PrintToString(c.answers);
    TerminalAnswers answers;
    if (c.answers.has_value()) {
      std::string keys;
      answers.Feed(*c.answers, {}, keys);
      answers.Flush(keys);
    }
    GraphicsFacts facts;
    facts.environment = [&](const char* name) -> const char* {
      const auto it = c.variables.find(name);
      return it == c.variables.end() ? nullptr : it->second.c_str();
    };
    facts.answers = c.answers.has_value() ? &answers : nullptr;
    facts.geometry = c.geometry;
    facts.size_in_pixels = c.size_in_pixels;
    const Result<GraphicsChoice> chosen = ChooseGraphics(facts);
    if (!c.error.empty()) {
      ASSERT_FALSE(chosen) << what;
      EXPECT_EQ(chosen.Error(), c.error) << what;
      continue;
    }
    ASSERT_TRUE(chosen) << what << ": " << chosen.Error();
    const GraphicsChoice& choice = *chosen;
    EXPECT_EQ(choice.takes == nullptr ? "(not yet)" : std::string(choice.takes->name),
              c.takes == nullptr ? "(not yet)" : c.takes) << what;
    ASSERT_NE(choice.gets, nullptr) << what;
    EXPECT_EQ(choice.gets->name, c.gets) << what;
    EXPECT_EQ(choice.ask, c.ask) << what;
    EXPECT_EQ(choice.questions, c.questions) << what;
  }
}

// Every row of the table is reachable by its name and makes a picture; the
// last, the fallback, is the cells, and it alone needs no cell size.
TEST(TerminalGraphicsChoice, EveryProtocolIsARowOfTheTable) {
  const std::span<const TerminalProtocol> protocols = TerminalProtocols();
  ASSERT_FALSE(protocols.empty());
  EXPECT_EQ(&CellsProtocol(), &protocols.back());
  EXPECT_EQ(CellsProtocol().name, "cells");
  for (const TerminalProtocol& protocol : protocols) {
    SCOPED_TRACE(std::string(protocol.name));
    EXPECT_EQ(ProtocolNamed(protocol.name), &protocol);
    EXPECT_EQ(protocol.image, &protocol != &CellsProtocol());
    ASSERT_NE(protocol.make, nullptr);
    EXPECT_NE(protocol.make(TerminalColours::kTrueColour), nullptr);
  }
  EXPECT_EQ(ProtocolNamed("png"), nullptr);
  EXPECT_EQ(ProtocolNamed(""), nullptr);
}

}  // namespace
}  // namespace vulqa

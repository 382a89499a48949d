// The one PNG writer, read back by other means: its chunks walked here and
// their CRCs worked out by a plain bitwise CRC-32, its pixels and palette
// decoded by libpng, its pixel data inflated by zlib. Then the converter's
// files against those libpng's own writer makes of the same image.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "convert/codecs.h"
#include "convert/picture.h"
#include "formats/png.h"

namespace vulqa {
namespace {

using Bytes = std::vector<std::uint8_t>;

// CRC-32 as PNG files carry it (polynomial 0xEDB88320, reflected), one bit at a time.
std::uint32_t PlainCrc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  return crc ^ 0xFFFFFFFF;
}

std::uint32_t U32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[at + i])}; };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Chunk {
  std::string type;
  std::string data;
};

// The file's chunks, each CRC checked; a failure says where the file goes wrong.
std::vector<Chunk> Chunks(std::string_view file) {
  std::vector<Chunk> chunks;
  EXPECT_EQ(file.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << "the signature";
  std::size_t at = 8;
  while (at < file.size()) {
    if (file.size() - at < 12) {
      ADD_FAILURE() << "a chunk cut short at byte " << at;
      break;
    }
    const std::uint32_t length = U32(file, at);
    if (file.size() - at - 12 < length) {
      ADD_FAILURE() << "a chunk of " << length << " bytes at byte " << at << " runs past the end";
      break;
    }
    Chunk chunk{std::string(file.substr(at + 4, 4)), std::string(file.substr(at + 8, length))};
    EXPECT_EQ(U32(file, at + 8 + length), PlainCrc32(file.substr(at + 4, 4 + length))) << "the CRC of " << chunk.type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

std::vector<std::string> Types(const std::vector<Chunk>& chunks) {
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.type);
  return types;
}

struct Decoded {
  int width = 0, height = 0;
  Bytes indices;
  Bytes palette;  // red, green, blue per entry
};

// libpng's simplified reader, the file's own indices and colour map.
std::optional<Decoded> DecodeIndexed(std::string_view file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0) {
    ADD_FAILURE() << "libpng: " << image.message;
    return std::nullopt;
  }
  EXPECT_NE(image.format & PNG_FORMAT_FLAG_COLORMAP, 0u) << "a palette image";
  image.format = PNG_FORMAT_RGB_COLORMAP;
  Decoded out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.indices.resize(PNG_IMAGE_SIZE(image));
  out.palette.resize(PNG_IMAGE_COLORMAP_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.indices.data(), 0, out.palette.data()) == 0) {
    ADD_FAILURE() << "libpng: " << image.message;
    return std::nullopt;
  }
  out.palette.resize(std::size_t{image.colormap_entries} * 3);
  return out;
}

// Indices that differ from pixel to pixel and row to row, below `entries`.
Bytes Pattern(int width, int height, int entries) {
  Bytes indices;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) indices.push_back(static_cast<std::uint8_t>((x * 7 + y * 13 + (x ^ y)) % entries));
  }
  return indices;
}

Bytes Palette(int entries, int seed) {
  Bytes rgb;
  for (int e = 0; e < entries; ++e) {
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(e * 37 + seed), static_cast<std::uint8_t>(e * 11 + 3 * seed),
                           static_cast<std::uint8_t>(255 - e)});
  }
  return rgb;
}

// The two layouts the program writes: the terminal's image (smallest, no
// sRGB, the file put together by its caller from the three parts, the
// palette changed between frames) and the converter's (default level, sRGB);
// at odd sizes, one pixel, and palettes of fewer than 256 entries.
TEST(Png, FilesDecodeToTheirIndicesAndPalette) {
  struct Case {
    const char* what;
    int width, height, entries;
    PngOptions options;
  };
  const PngOptions terminal{.compression = PngCompression::kSmallest, .srgb = false};
  const PngOptions converter{.compression = PngCompression::kDefault, .srgb = true};
  const Case cases[] = {
      {"terminal 320 x 200", 320, 200, 256, terminal},
      {"terminal 7 x 3", 7, 3, 256, terminal},
      {"terminal 1 x 1", 1, 1, 256, terminal},
      {"terminal 641 x 481", 641, 481, 256, terminal},
      {"converter 320 x 200", 320, 200, 256, converter},
      {"converter 321 x 203", 321, 203, 256, converter},
      {"converter 1 x 1 of one colour", 1, 1, 1, converter},
      {"converter 5 x 9 of 17 colours", 5, 9, 17, converter},
  };
  for (const Case& c : cases) {
    const Bytes indices = Pattern(c.width, c.height, c.entries);
    const PalettePng png(indices, c.width, c.height, c.options);
    EXPECT_EQ(png.Head().size(), PalettePng::HeadBytes(c.options.srgb)) << c.what;
    for (int seed : {0, 5}) {
      const Bytes rgb = Palette(c.entries, seed);
      const std::string palette = PalettePng::PaletteChunk(rgb);
      EXPECT_EQ(palette.size(), PalettePng::PaletteChunkBytes(static_cast<std::size_t>(c.entries))) << c.what;
      const std::string file = png.File(rgb);
      EXPECT_EQ(file, png.Head() + palette + png.Tail()) << c.what << ": the parts, put together, are the file";

      const std::vector<Chunk> chunks = Chunks(file);
      const std::vector<std::string> want = c.options.srgb
                                                ? std::vector<std::string>{"IHDR", "sRGB", "PLTE", "IDAT", "IEND"}
                                                : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
      ASSERT_EQ(Types(chunks), want) << c.what;
      // Width, height, 8 bits, palette, deflate, filter method 0, no interlace.
      const std::string& header = chunks[0].data;
      ASSERT_EQ(header.size(), 13u) << c.what;
      EXPECT_EQ(U32(header, 0), static_cast<std::uint32_t>(c.width)) << c.what;
      EXPECT_EQ(U32(header, 4), static_cast<std::uint32_t>(c.height)) << c.what;
      EXPECT_EQ(header.substr(8), std::string("\x08\x03\x00\x00\x00", 5)) << c.what;
      if (c.options.srgb) {
        EXPECT_EQ(chunks[1].data, std::string(1, '\0')) << c.what << ": perceptual";
      }
      const Chunk& plte = chunks[want.size() - 3];
      EXPECT_EQ(plte.data, std::string(rgb.begin(), rgb.end())) << c.what;
      EXPECT_EQ(chunks.back().data, "") << c.what;

      // The pixel data: a zlib stream at the level asked for (its header's
      // FLEVEL: 3 for level 9, 2 for 6), each row its filter byte None and
      // the indices.
      const std::string& idat = chunks[want.size() - 2].data;
      ASSERT_GE(idat.size(), 2u) << c.what;
      EXPECT_EQ(static_cast<unsigned char>(idat[0]), 0x78) << c.what;
      EXPECT_EQ(static_cast<unsigned char>(idat[1]) >> 6, c.options.compression == PngCompression::kSmallest ? 3 : 2)
          << c.what;
      Bytes raw(static_cast<std::size_t>((c.width + 1) * c.height) + 1);
      uLongf size = raw.size();
      ASSERT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK) << c.what;
      ASSERT_EQ(size, raw.size() - 1) << c.what;
      for (int y = 0; y < c.height; ++y) {
        const auto row = raw.begin() + static_cast<long>(y) * (c.width + 1);
        ASSERT_EQ(*row, 0) << c.what << ": the filter of row " << y;
        ASSERT_TRUE(std::equal(row + 1, row + 1 + c.width, indices.begin() + static_cast<long>(y) * c.width))
            << c.what << ": row " << y;
      }

      const std::optional<Decoded> decoded = DecodeIndexed(file);
      ASSERT_TRUE(decoded.has_value()) << c.what;
      EXPECT_EQ(decoded->width, c.width) << c.what;
      EXPECT_EQ(decoded->height, c.height) << c.what;
      EXPECT_EQ(decoded->indices, indices) << c.what;
      EXPECT_EQ(decoded->palette, rgb) << c.what;
    }
  }
}

TEST(Png, WhatMakesNoPngIsRefused) {
  const Bytes four(4, 0);
  EXPECT_THROW(PalettePng(four, 0, 4), std::invalid_argument);
  EXPECT_THROW(PalettePng(four, 4, 0), std::invalid_argument);
  EXPECT_THROW(PalettePng(four, -1, -4), std::invalid_argument);
  EXPECT_THROW(PalettePng(four, 3, 1), std::invalid_argument) << "one index too many";
  EXPECT_THROW(PalettePng(four, 5, 1), std::invalid_argument) << "one index too few";
  EXPECT_THROW(PalettePng(four, 3, 2), std::invalid_argument) << "two short of a whole second row";
  EXPECT_NO_THROW(PalettePng(four, 2, 2));
  EXPECT_THROW(PalettePng::PaletteChunk({}), std::invalid_argument) << "no entry";
  EXPECT_THROW(PalettePng::PaletteChunk(Bytes(4, 0)), std::invalid_argument) << "an entry and a third";
  EXPECT_THROW(PalettePng::PaletteChunk(Bytes(3 * 257, 0)), std::invalid_argument) << "257 entries";
  EXPECT_NO_THROW(PalettePng::PaletteChunk(Bytes(3 * 256, 0)));
  EXPECT_NO_THROW(PalettePng::PaletteChunk(Bytes(3, 0)));
}

// The converter's PNG against the one libpng's simplified writer makes of
// the same image (as the converter once wrote it): the same chunks, the
// pixel data the same deflate data (libpng cuts it into IDAT chunks of
// 8 KiB, the writer keeps it in one), and so the same pixels and palette.
TEST(Png, ConverterFilesAreLibpngsButForTheCutOfThePixelData) {
  for (auto [width, height] : {std::pair{320, 200}, {321, 203}, {1920, 1080}, {100, 50}, {1, 1}}) {
    const std::string what = std::to_string(width) + " x " + std::to_string(height);
    convert::IndexedImage image;
    image.width = width;
    image.height = height;
    image.indices = Pattern(width, height, 256);
    // Long runs too, as an enlarged picture has them.
    for (std::size_t i = 0; i < image.indices.size(); ++i) {
      if (i % 97 < 60) image.indices[i] = static_cast<std::uint8_t>(i / 1000);
    }
    const Bytes rgb = Palette(256, 9);
    for (std::size_t e = 0; e < 256; ++e) image.palette.push_back({rgb[3 * e], rgb[3 * e + 1], rgb[3 * e + 2]});
    const Bytes ours = convert::EncodePng(image);

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_RGB_COLORMAP;
    png.colormap_entries = 256;
    png_alloc_size_t size = 0;
    ASSERT_NE(png_image_write_to_memory(&png, nullptr, &size, 0, image.indices.data(), 0, rgb.data()), 0) << what;
    Bytes theirs(size);
    ASSERT_NE(png_image_write_to_memory(&png, theirs.data(), &size, 0, image.indices.data(), 0, rgb.data()), 0) << what;
    theirs.resize(size);

    const auto joined = [](const std::vector<Chunk>& chunks) {
      std::vector<Chunk> out;
      for (const Chunk& c : chunks) {
        if (c.type == "IDAT" && !out.empty() && out.back().type == "IDAT") {
          out.back().data += c.data;
        } else {
          out.push_back(c);
        }
      }
      return out;
    };
    const std::vector<Chunk> mine = Chunks(std::string_view(reinterpret_cast<const char*>(ours.data()), ours.size()));
    const std::vector<Chunk> libpng = joined(Chunks(std::string_view(reinterpret_cast<const char*>(theirs.data()), theirs.size())));
    EXPECT_EQ(Types(mine), (std::vector<std::string>{"IHDR", "sRGB", "PLTE", "IDAT", "IEND"})) << what;
    ASSERT_EQ(Types(mine), Types(libpng)) << what;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (mine[i].type != "IDAT") {
        EXPECT_EQ(mine[i].data, libpng[i].data) << what << ": " << mine[i].type;
        continue;
      }
      // Pixel data of at most 16 KiB: libpng's zlib header names the least
      // window that holds it where zlib names its 32 KiB, which the stream
      // never reaches back past; the deflate data is the same.
      const std::string& a = mine[i].data;
      const std::string& b = libpng[i].data;
      ASSERT_TRUE(a.size() >= 2 && b.size() >= 2) << what;
      EXPECT_EQ(a.substr(2), b.substr(2)) << what << ": the deflate data";
      EXPECT_EQ(a[0] & 0x0F, 8) << what << ": deflate";
      EXPECT_EQ(b[0] & 0x0F, 8) << what << ": deflate";
      if (std::size_t(width + 1) * std::size_t(height) > 16384) {
        EXPECT_EQ(a.substr(0, 2), b.substr(0, 2)) << what << ": the zlib header";
      } else {
        EXPECT_LT(b[0] >> 4, a[0] >> 4) << what << ": the window named";
      }
    }

    const std::optional<Decoded> a = DecodeIndexed(std::string_view(reinterpret_cast<const char*>(ours.data()), ours.size()));
    const std::optional<Decoded> b = DecodeIndexed(std::string_view(reinterpret_cast<const char*>(theirs.data()), theirs.size()));
    ASSERT_TRUE(a.has_value() && b.has_value()) << what;
    EXPECT_EQ(a->indices, image.indices) << what;
    EXPECT_EQ(a->indices, b->indices) << what;
    EXPECT_EQ(a->palette, b->palette) << what;
  }
}

}  // namespace
}  // namespace vulqa

// The one PNG writer: 8-bit palette PNGs through zlib, for the terminal's
// images and for vulqa-convert alike. zlib is all it needs, which the
// presenter loads anyway; libpng is left to the converter's decoders, so the
// presenter starts without it.
//
// The file is made of three parts so that a palette can change without the
// pixels being compressed again (the colours cycle, the indices stay):
//   Head()          the signature, the header chunk and, if asked, sRGB
//   PaletteChunk()  PLTE, made from the colours of the moment
//   Tail()          the pixel data (one IDAT chunk) and IEND
// File() puts them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace vulqa {

enum class PngCompression {
  kDefault,   // zlib's level 6, as libpng writes by default: the converter's files
  kSmallest,  // level 9: the terminal's image, compressed once and sent every frame
};

struct PngOptions {
  PngCompression compression = PngCompression::kDefault;
  // An sRGB chunk (rendering intent perceptual): the colours are to be shown
  // as sRGB, as libpng's simplified writer marks its files.
  bool srgb = false;
};

class PalettePng {
 public:
  // The bytes before the palette chunk: the signature (8), the header chunk
  // (25) and, if asked, the sRGB chunk (13).
  static constexpr std::size_t HeadBytes(bool srgb) { return 8 + 25 + (srgb ? 13 : 0); }
  // A palette chunk of `entries` colours.
  static constexpr std::size_t PaletteChunkBytes(std::size_t entries) { return 12 + 3 * entries; }

  PalettePng() = default;
  // Compresses `indices`, width x height of them row by row, each row
  // unfiltered (an enlarged row repeats its neighbours' bytes, which deflate
  // finds by itself). Throws std::invalid_argument unless both sides are at
  // least 1 and there are exactly width x height indices, and
  // std::length_error when the compressed data would not fit one chunk.
  PalettePng(std::span<const std::uint8_t> indices, int width, int height, PngOptions options = {});

  const std::string& Head() const { return head_; }
  const std::string& Tail() const { return tail_; }
  // The palette chunk of `rgb`: red, green, blue of each entry, 1 to 256 of
  // them (std::invalid_argument otherwise). An index past the last entry
  // makes a file that decoders may refuse: the caller's to avoid.
  static std::string PaletteChunk(std::span<const std::uint8_t> rgb);
  // The whole file with `rgb` as its palette.
  std::string File(std::span<const std::uint8_t> rgb) const;

 private:
  std::string head_;
  std::string tail_;
};

}  // namespace vulqa

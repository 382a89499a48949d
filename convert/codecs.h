// Reading PNG and JPEG, through libpng and libjpeg-turbo, and writing
// indexed PNG (the one writer, formats/png.h). The decoders read from a source as they go, so that nothing
// is read past what the image needs; the callers own the files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "convert/picture.h"

namespace vulqa::convert {

// Square pixels, 8-bit sRGB red, green, blue and straight alpha.
struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, top row first
};

// Where a decoder's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `out`: how many, 0 at the end, -1 on a read error.
  virtual long Read(std::uint8_t* out, std::size_t size) = 0;
  // Why the last read failed.
  virtual std::string ReadError() const = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  long Read(std::uint8_t* out, std::size_t size) override;
  std::string ReadError() const override { return {}; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Images beyond this many pixels are refused before anything is allocated.
inline constexpr std::int64_t kMaxImagePixels = 100'000'000;

// A palette PNG comes back as its indices and palette, exactly as stored;
// every other PNG as RGBA. `name` is for messages. A PNG whose header gives
// more than kMaxImagePixels is refused before the rest is read. Failures:
// kBadData, and kIoError when the source cannot be read.
std::variant<IndexedImage, RgbaImage> DecodePng(ByteSource& source, const std::string& name);
std::variant<IndexedImage, RgbaImage> DecodePng(std::span<const std::uint8_t> bytes, const std::string& name);

// Given the image's size as it will be seen (after its orientation tag),
// by how much the decoder may shrink it: 1, 2, 4 or 8.
using Reduction = std::function<int(int width, int height)>;
// A JPEG as RGBA, turned upright by its orientation tag, decoded at the
// reduction the callback allows (the decoder's own scaling). Data that
// libjpeg warns about (cut short, bad codes, stray bytes) is refused, not
// patched grey.
RgbaImage DecodeJpeg(ByteSource& source, const std::string& name, const Reduction& reduction);
RgbaImage DecodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name, const Reduction& reduction);

// An 8-bit palette PNG of the image's indices and palette (the opacities
// left out), marked sRGB.
std::vector<std::uint8_t> EncodePng(const IndexedImage& image);

// "libpng 1.6.39, zlib 1.2.13" and "libjpeg-turbo 2.1.5", for --version.
std::string PngVersion();
std::string JpegVersion();

}  // namespace vulqa::convert

/*
 * Builds a palette PNG in memory, doing the costly work once. The constructor checks the index
 * count, then stores the chunks that go before the palette in one string and the deflated pixels
 * with the end chunk in another. File copies those two strings around a newly made palette chunk,
 * so new colours cost no compression. The order of the PutChunk calls is the order of the chunks
 * in the file.
 */
#include "formats/png.h"

#include <zlib.h>

#include <new>
#include <stdexcept>
#include <string_view>

namespace vulqa {

namespace {

constexpr std::uint32_t kLargestChunk = 0x7FFFFFFF;  // a chunk's length is at most 2^31 - 1

// Most significant byte first, as PNG stores its integers: 320 (0x140) goes out as 00 00 01 40.
void PutU32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16 & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// Length, type, data and the CRC of type and data.
void PutChunk(std::string& out, const char type[5], std::string_view data) {
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, so the checksum leaves the length out. It is an offset
  // because the appends may move the buffer.
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  PutU32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

std::string Compress(const std::string& raw, int level) {
  // Passed to compress2 as the room available and set by it to the bytes written, which the resize
  // then cuts to.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), level) != Z_OK) {
    throw std::bad_alloc();  // with a buffer of compressBound, only memory can run out
  }
  packed.resize(size);
  return packed;
}

}  // namespace

PalettePng::PalettePng(std::span<const std::uint8_t> indices, int width, int height, PngOptions options) {
  if (width < 1 || height < 1) throw std::invalid_argument("a PNG has at least one pixel each way");
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  // Dividing avoids a product w * h that could overflow. The remainder catches a partial row: 7
  // indices for 3 x 2 give 7 / 3 = 2, but leave 1.
  if (indices.size() / w != h || indices.size() % w != 0) {
    throw std::invalid_argument("a PNG of " + std::to_string(width) + " x " + std::to_string(height) + " given " +
                                std::to_string(indices.size()) + " indices");
  }
  head_.assign("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutU32(header, static_cast<std::uint32_t>(width));
  PutU32(header, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a bare literal would end.
  header += std::string_view("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, filter method 0, no interlace
  PutChunk(head_, "IHDR", header);
  if (options.srgb) PutChunk(head_, "sRGB", std::string_view("\x00", 1));  // perceptual

  std::string raw;
  // One filter byte precedes each row: 320 x 200 takes 321 * 200 = 64200 bytes.
  raw.reserve((w + 1) * h);
  for (std::size_t y = 0; y < h; ++y) {
    raw += '\0';  // filter type None
    raw.append(reinterpret_cast<const char*>(indices.data()) + y * w, w);
  }
  const std::string packed =
      Compress(raw, options.compression == PngCompression::kSmallest ? Z_BEST_COMPRESSION : 6);
  // Must come before PutChunk, which narrows the length to 32 bits without a check.
  if (packed.size() > kLargestChunk) throw std::length_error("the PNG's compressed pixel data is too large for a chunk");
  tail_.clear();
  PutChunk(tail_, "IDAT", packed);
  PutChunk(tail_, "IEND", "");
}

std::string PalettePng::PaletteChunk(std::span<const std::uint8_t> rgb) {
  if (rgb.empty() || rgb.size() > 3 * 256 || rgb.size() % 3 != 0) {
    throw std::invalid_argument("a PNG's palette has 1 to 256 entries of three bytes, not " +
                                std::to_string(rgb.size()) + " bytes");
  }
  std::string chunk;
  chunk.reserve(PaletteChunkBytes(rgb.size() / 3));
  PutChunk(chunk, "PLTE", std::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size()));
  return chunk;
}

std::string PalettePng::File(std::span<const std::uint8_t> rgb) const {
  std::string file = head_;
  file += PaletteChunk(rgb);
  file += tail_;
  return file;
}

}  // namespace vulqa

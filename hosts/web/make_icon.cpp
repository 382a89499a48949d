// The page's icons for a home screen: the middle of the sample picture, as
// square as the 4:3 screen shows it (240 of its 320 columns, all 200 rows),
// enlarged to SIZE x SIZE by repeating pixels and written as a palette PNG.
//   make_icon PICTURE SIZE OUT.png
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Most significant byte first, the order PNG uses for lengths, checksums and dimensions: 768 goes
// out as 00 00 03 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  Put32(png, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because a chunk's CRC covers its type and data but not its
  // length.
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_icon PICTURE SIZE OUT.png\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int size = std::atoi(argv[2]);
  // Text that is no number reads as 0 from atoi and fails here too; the upper bound keeps the
  // products below well within an int.
  if (picture.size() < 768 + 64000 || size < 16 || size > 4096) {
    std::fprintf(stderr, "make_icon: %s is no picture, or %s no size\n", argv[1], argv[2]);
    return 1;
  }
  std::vector<std::uint8_t> palette(768);
  // Six-bit levels are widened with rounding: 63 becomes 255, 32 becomes 130.
  for (std::size_t i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((picture[i] % 64 * 255 + 31) / 63);
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < size; ++y) {
    rows.push_back(0);  // no filter
    const int sy = y * 200 / size;
    // Columns 40 to 279 are sampled: at size 480, x = 479 gives 40 + 239.
    for (int x = 0; x < size; ++x) rows.push_back(picture[768 + static_cast<std::size_t>(sy * 320 + 40 + x * 240 / size)]);
  }
  std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(rows.size())));
  // Goes in as the buffer's capacity and comes back as the compressed length, so the buffer is cut
  // to it afterwards.
  uLongf packed_size = static_cast<uLongf>(packed.size());
  if (compress2(packed.data(), &packed_size, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) return 1;
  packed.resize(packed_size);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  Put32(header, static_cast<std::uint32_t>(size));
  Put32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 3, 0, 0, 0});  // 8-bit palette indices
  Chunk(png, "IHDR", header);
  // The palette has to stand before the image data that indexes it, and IEND has to come last.
  Chunk(png, "PLTE", palette);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return out ? 0 : 1;
}

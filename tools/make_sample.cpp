// Makes the sample picture: a spiral of 253 colours on a black ground. The
// spiral runs over colour indices 2 to 254 and its palette wraps smoothly
// round, so when the colours cycle the arms turn without a seam; index 0 is
// the ground and stays still.
//
//   vulqa-sample OUT    writes a 64768-byte picture file to OUT
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

constexpr int kWidth = 320, kHeight = 200, kCycling = 253;

std::array<std::uint8_t, 768> Palette() {
  std::array<std::uint8_t, 768> palette{};
  auto level = [](double t, double phase) {
    return static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::sin(2 * std::numbers::pi * t + phase)));
  };
  // Entries 1..254 follow one loop round the colour wheel, a step per entry;
  // entry 1 and entry 254 are neighbours on the loop. Entries 0 and 255 black.
  for (int entry = 1; entry <= 254; ++entry) {
    const double t = static_cast<double>(entry - 2) / kCycling;
    palette[static_cast<std::size_t>(entry * 3 + 0)] = level(t, 0.0);
    palette[static_cast<std::size_t>(entry * 3 + 1)] = level(t, 2.1);
    palette[static_cast<std::size_t>(entry * 3 + 2)] = level(t, 4.2);
  }
  return palette;
}

std::uint8_t Pixel(int x, int y) {
  // On the monitor a pixel is 1.2 times as tall as it is wide.
  const double dx = x + 0.5 - kWidth / 2.0;
  const double dy = (y + 0.5 - kHeight / 2.0) * 1.2;
  const double radius = std::hypot(dx, dy);
  if (radius > 114.0) return 0;
  const double angle = std::atan2(dy, dx) / (2 * std::numbers::pi);  // -0.5..0.5
  const double phase = radius / 38.0 + angle * 3.0;                   // three arms
  const double wrapped = phase - std::floor(phase);
  return static_cast<std::uint8_t>(2 + static_cast<int>(wrapped * kCycling) % kCycling);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vulqa-sample OUT\n");
    return 64;
  }
  const std::string out = argv[1];
  const std::string temporary = out + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    std::perror(temporary.c_str());
    return 73;
  }
  const std::array<std::uint8_t, 768> palette = Palette();
  std::array<std::uint8_t, kWidth * kHeight> pixels{};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) pixels[static_cast<std::size_t>(y * kWidth + x)] = Pixel(x, y);
  }
  const bool written = std::fwrite(palette.data(), 1, palette.size(), file) == palette.size() &&
                       std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    std::remove(temporary.c_str());
    return 74;
  }
  return 0;
}

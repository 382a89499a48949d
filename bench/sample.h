// The picture the benchmarks show: a vulqa.v's palette and pixels, read as
// they are (no program runs it).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace bench {

struct Sample {
  std::array<std::uint8_t, 768> palette{};
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(64000);
};

// The picture at `path`; none where there is no file there, or it is short.
inline std::optional<Sample> ReadSample(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return std::nullopt;
  Sample sample;
  const bool whole = std::fread(sample.palette.data(), 1, sample.palette.size(), file) == sample.palette.size() &&
                     std::fread(sample.pixels.data(), 1, sample.pixels.size(), file) == sample.pixels.size();
  std::fclose(file);
  if (!whole) return std::nullopt;
  return sample;
}

// vulqa.v from the current folder, as the window benchmark starts its
// programs; without one (or a short one, which `program` says), a grey ramp.
inline Sample SampleHereOrRamp(const char* program) {
  if (std::optional<Sample> sample = ReadSample("vulqa.v")) return *sample;
  if (std::FILE* file = std::fopen("vulqa.v", "rb")) {
    std::fclose(file);
    std::fprintf(stderr, "%s: vulqa.v is short\n", program);
  }
  Sample ramp;
  for (int i = 0; i < 256; ++i) {
    ramp.palette[3 * i] = ramp.palette[3 * i + 1] = ramp.palette[3 * i + 2] = static_cast<std::uint8_t>(i / 4);
  }
  for (std::size_t i = 0; i < ramp.pixels.size(); ++i) ramp.pixels[i] = static_cast<std::uint8_t>(i % 320);
  return ramp;
}

}  // namespace bench

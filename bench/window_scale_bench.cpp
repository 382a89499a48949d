// The window's own frame without the desktop: the sample picture scaled
// into a window's pixels at the three sizes the window opens at, a whole
// frame each time (every colour changed, as the cycling does in one frame).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

#include "hosts/window/scale.h"

namespace vulqa {
namespace {

std::vector<std::uint8_t> SamplePixels() {
  std::vector<std::uint8_t> pixels(64000);
  std::ifstream file(VULQA_SAMPLE, std::ios::binary);
  file.seekg(768);
  file.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return pixels;
}

void ScaleFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 3 / 4;
  const std::vector<std::uint8_t> pixels = SamplePixels();
  std::array<std::uint32_t, 256> colours{};
  std::vector<std::uint32_t> target(static_cast<std::size_t>(width * height));
  PictureScaler scaler;
  std::uint32_t turn = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<std::uint32_t>((i + turn) * 0x010203u);
    ++turn;
    scaler.Draw(pixels, colours.data(), target.data(), static_cast<std::size_t>(width), FourByThreeArea(width, height));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(ScaleFrame)->Arg(640)->Arg(1280)->Arg(2560)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vulqa

BENCHMARK_MAIN();

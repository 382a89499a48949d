// One frame for the terminal: the time to work it out and the bytes it takes,
// on the sample picture, when every colour entry moved one down (a frame of
// cycling) and when a single entry changed; in half-block cells, and as
// kitty's palette PNG (a frame of cycling, and the pixels compressed anew
// for a new size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/sample_vga.h"
#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/kitty.h"
#include "machine/vga.h"

namespace vulqa {
namespace {


void Rotate(Vga& vga) {
  const ColourTable before = vga.Colours();
  vga.Out(DacWriteIndex, 0);
  for (std::size_t e = 0; e < 256; ++e) {
    const Colour& c = before[(e + 1) % 256];
    vga.Out(DacData, c.red);
    vga.Out(DacData, c.green);
    vga.Out(DacData, c.blue);
  }
}

void ChangeOne(Vga& vga, std::int64_t i) {
  vga.Out(DacWriteIndex, 128);
  vga.Out(DacData, i % 2 == 0 ? 63 : 0);
  vga.Out(DacData, 10);
  vga.Out(DacData, i % 2 == 0 ? 0 : 63);
}

// Arguments: columns, rows, every entry moved (1) or one (0), 24-bit (1) or 256 colours (0).
void BM_TerminalFrame(benchmark::State& state) {
  Vga vga;
  bench::LoadSample(vga);
  HalfBlockRenderer renderer(state.range(3) != 0 ? TerminalColours::kTrueColour : TerminalColours::kPalette256);
  renderer.Resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::string out;
  renderer.Frame(vga, out);
  const bool full = state.range(2) != 0;
  std::int64_t i = 0;
  double bytes = 0;
  for (auto _ : state) {
    if (full) {
      Rotate(vga);
    } else {
      ChangeOne(vga, i);
    }
    ++i;
    out.clear();
    renderer.Frame(vga, out);
    bytes += static_cast<double>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TerminalFrame)
    ->ArgNames({"cols", "rows", "all", "rgb"})
    ->Args({80, 24, 1, 1})
    ->Args({80, 24, 0, 1})
    ->Args({200, 60, 1, 1})
    ->Args({200, 60, 0, 1})
    ->Args({80, 24, 1, 0})
    ->Args({200, 60, 1, 0});

// A whole new picture at a new size: what a resize costs.
void BM_TerminalResize(benchmark::State& state) {
  Vga vga;
  bench::LoadSample(vga);
  HalfBlockRenderer renderer(TerminalColours::kTrueColour);
  std::string out;
  int flip = 0;
  for (auto _ : state) {
    renderer.Resize(80 + (flip ^= 1), 24);
    out.clear();
    renderer.Frame(vga, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TerminalResize);

// Arguments: the terminal's columns and rows, of 8 x 16 pixels each: the
// picture 512 x 384 in 80 x 24, and at its largest (1000 x 750) in 200 x 60.
void BM_KittyFrame(benchmark::State& state) {
  Vga vga;
  bench::LoadSample(vga);
  std::unique_ptr<TerminalPicture> picture = MakeKittyPicture(TerminalColours::kTrueColour);
  picture->Resize(TerminalGeometry{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 8, 16});
  std::string out;
  picture->Frame(vga, out);
  double bytes = 0;
  for (auto _ : state) {
    Rotate(vga);
    out.clear();
    picture->Frame(vga, out);
    bytes += static_cast<double>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = benchmark::Counter(bytes, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KittyFrame)->ArgNames({"cols", "rows"})->Args({80, 24})->Args({200, 60});

// A new size: the pixels scaled and compressed again, and the first frame.
void BM_KittyResize(benchmark::State& state) {
  Vga vga;
  bench::LoadSample(vga);
  std::unique_ptr<TerminalPicture> picture = MakeKittyPicture(TerminalColours::kTrueColour);
  const int columns = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  std::string out;
  int flip = 0;
  for (auto _ : state) {
    picture->Resize(TerminalGeometry{columns + (flip ^= 1), rows, 8, 16});
    out.clear();
    picture->Frame(vga, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(out.size()));
}
BENCHMARK(BM_KittyResize)->ArgNames({"cols", "rows"})->Args({80, 24})->Args({200, 60});

}  // namespace
}  // namespace vulqa

BENCHMARK_MAIN();

// The machine's two hot paths: a cycling step through the emulated ports
// (beside the same step on a plain table, its floor), and a frame of the
// adapter through the colour table into 32-bit pixels (beside a plain copy of
// as many bytes).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hosts/clock.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "presentation/presentation.h"

namespace vulqa {
namespace {

// The program's machine in picture mode, ready to cycle.
struct Rig {
  Rig() : machine(drive), presentation(machine) {
    machine.SetVideoMode(PictureMode);
    presentation.StepIndex = 1;
  }
  MemoryDrive drive;
  Machine machine;
  Presentation presentation;
};

// The work of one cycling step (the copy, the wrap on every 255th step, the
// counted pause), without the clock and the key test.
void CyclingStep(benchmark::State& state) {
  Rig rig;
  Presentation& presentation = rig.presentation;
  for (auto _ : state) {
    presentation.CycleStep();
    for (presentation.PauseCounter = 1; presentation.PauseCounter != PauseLength; ++presentation.PauseCounter) {
    }
    ++presentation.StepIndex;
    benchmark::DoNotOptimize(presentation.Red);
  }
  benchmark::DoNotOptimize(rig.machine.Adapter().Colours());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CyclingStep);

// The floor under CyclingStep: the same step on a plain table of 256 colours
// in memory, with no ports, no adapter and no machine between: entry
// StepIndex takes the colour of entry StepIndex + 1 (entry 0 after 255, and
// then entry 1 goes to 254), and the same counted pause. What the cycling
// step costs beyond this is the emulation's.
struct PlainCycler {
  std::array<std::uint8_t, 768> colours{};
  std::uint8_t red = 0, green = 0, blue = 0;
  std::int16_t step_index = 1;
  std::int16_t pause_counter = 0;

  void Copy(int source, int destination) {
    red = colours[3 * static_cast<std::size_t>(source & 255)];
    green = colours[3 * static_cast<std::size_t>(source & 255) + 1];
    blue = colours[3 * static_cast<std::size_t>(source & 255) + 2];
    colours[3 * static_cast<std::size_t>(destination)] = red & 63;
    colours[3 * static_cast<std::size_t>(destination) + 1] = green & 63;
    colours[3 * static_cast<std::size_t>(destination) + 2] = blue & 63;
  }
};

void PlainCyclingStep(benchmark::State& state) {
  PlainCycler cycler;
  for (std::size_t i = 0; i < cycler.colours.size(); ++i) cycler.colours[i] = static_cast<std::uint8_t>(i % 64);
  for (auto _ : state) {
    cycler.Copy(cycler.step_index + 1, cycler.step_index);
    if (cycler.step_index == 255) {
      cycler.Copy(1, 254);
      cycler.step_index = 0;
    }
    for (cycler.pause_counter = 1; cycler.pause_counter != PauseLength; ++cycler.pause_counter) {
    }
    ++cycler.step_index;
    benchmark::DoNotOptimize(cycler.red);
  }
  benchmark::DoNotOptimize(cycler.colours);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PlainCyclingStep);

// The cycling itself with its key test, run as a host runs it: a second of
// machine time (8,333 steps) each Run. What the cycling costs per step in a
// run, less any drawing.
void CyclingStepWithKeyTest(benchmark::State& state) {
  Rig rig;
  rig.machine.Start(rig.presentation.CycleColours());
  rig.machine.Run(Clock::Duration::zero());
  constexpr benchmark::IterationCount kSecond = 8333;
  while (state.KeepRunningBatch(kSecond)) {
    benchmark::DoNotOptimize(rig.machine.Run(Machine::kKeyTestInterval * kSecond));
  }
  benchmark::DoNotOptimize(rig.machine.Adapter().Colours());
  // Every iteration counted was a step run: the machine time says how many.
  if (rig.machine.MachineTime() / Machine::kKeyTestInterval != state.iterations()) {
    state.SkipWithError("the runs did not make one step per iteration");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CyclingStepWithKeyTest);

void FrameToRgb32(benchmark::State& state) {
  Vga vga;
  vga.SetMode(PictureMode);
  auto frame = vga.FrameBufferForWriting();
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint32_t> out(FrameBufferSize);
  for (auto _ : state) {
    ConvertToRgb32(vga, std::span<std::uint32_t, FrameBufferSize>(out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FrameBufferSize * 4));
}
BENCHMARK(FrameToRgb32);

// What the conversion is measured against: copying the 256,000 output bytes.
void CopyOf256000Bytes(benchmark::State& state) {
  std::vector<std::uint32_t> in(FrameBufferSize, 0x12345678), out(FrameBufferSize);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), FrameBufferSize * 4);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FrameBufferSize * 4));
}
BENCHMARK(CopyOf256000Bytes);

}  // namespace
}  // namespace vulqa

BENCHMARK_MAIN();

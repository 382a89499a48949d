// The colour cycling as the user sees it, against a model written from how the
// colours are meant to move, not from the code that moves them.
#include <gtest/gtest.h>

#include "tests/headless_run.h"

namespace vulqa::testing {
namespace {

// A sweep is the 255 steps from entry 1 to entry 255. Within a sweep, step k
// gives entry k the colour of entry k + 1; the last step gives entry 255 the
// colour of entry 0 and then entry 254 the colour entry 1 holds by then.
ColourTable ModelAfterSteps(ColourTable colours, long steps) {
  for (; steps >= 255; steps -= 255) {
    const ColourTable start = colours;
    for (int k = 1; k <= 253; ++k) colours[static_cast<std::size_t>(k)] = start[static_cast<std::size_t>(k + 1)];
    colours[254] = start[2];  // entry 1's colour at the end of the sweep
    colours[255] = start[0];
  }
  const ColourTable start = colours;
  for (long k = 1; k <= steps; ++k) colours[static_cast<std::size_t>(k)] = start[static_cast<std::size_t>(k + 1)];
  return colours;
}

// The program runs exactly `steps` cycling steps: the first key at 0, the
// second one step's machine time before the key test that sees it.
Outcome Cycle(const std::vector<std::uint8_t>& file, long steps) {
  const auto second_key = Machine::kKeyTestInterval * steps - Machine::kKeyTestInterval / 2;
  return RunProgram(file, {{0ms, "a"}, {second_key, "b"}});
}

class CyclingSteps : public ::testing::TestWithParam<long> {};

TEST_P(CyclingSteps, ColourTableFollowsTheModelAndPixelsStay) {
  const long steps = GetParam();
  const std::vector<std::uint8_t> file = PictureBytes();
  const ColourTable start = PaletteOf(file);
  const Outcome out = Cycle(file, steps);
  ASSERT_EQ(out.exit_status, 0);
  const ColourTable expected = ModelAfterSteps(start, steps);
  for (std::size_t e = 0; e < 256; ++e) EXPECT_EQ(out.colours[e], expected[e]) << "entry " << e;
  EXPECT_EQ(out.colours[0], start[0]) << "entry 0 is never written";
  if (steps >= 255) {
    EXPECT_EQ(out.colours[255], start[0]) << "entry 255 holds colour 0 from the end of the first sweep";
  }
  if (steps % 255 == 0) {
    EXPECT_EQ(out.colours[254], out.colours[1]) << "entry 254 repeats entry 1 after a sweep";
  }
  EXPECT_TRUE(std::equal(out.frame_buffer.begin(), out.frame_buffer.end(), file.begin() + 768))
      << "the frame buffer is still the file's pixel block";
}

INSTANTIATE_TEST_SUITE_P(Steps, CyclingSteps, ::testing::Values(1L, 2L, 254L, 255L, 256L, 510L, 253L * 255L + 1));

TEST(Cycling, RotationComesBackAfter253Sweeps) {
  const std::vector<std::uint8_t> file = PictureBytes();
  const Outcome one = Cycle(file, 255);
  const Outcome again = Cycle(file, 255 + 253L * 255);
  EXPECT_EQ(one.colours, again.colours);
  // Halfway round, the colours are elsewhere.
  EXPECT_NE(Cycle(file, 255 + 126L * 255).colours, one.colours);
}

TEST(Cycling, PictureOfIndexZeroNeverChanges) {
  std::vector<std::uint8_t> file = PictureBytes();
  std::fill(file.begin() + 768, file.end(), 0);
  const Outcome out = Cycle(file, 3 * 255 + 17);
  EXPECT_EQ(out.colours[0], PaletteOf(file)[0]);
  EXPECT_TRUE(std::all_of(out.frame_buffer.begin(), out.frame_buffer.end(), [](std::uint8_t p) { return p == 0; }));
}

TEST(Cycling, RunsAtTheMachineSpeedOfItsClock) {
  // A second of cycling is a second of machine time: 8,333 whole steps of
  // 120 us before the key test that sees the key pressed at 1 s.
  const std::vector<std::uint8_t> file = PictureBytes();
  const Outcome out = RunProgram(file, {{0ms, "a"}, {1s, "b"}});
  EXPECT_EQ(out.colours, ModelAfterSteps(PaletteOf(file), 8334));
  EXPECT_EQ(out.machine_time, 8334 * Machine::kKeyTestInterval);
}

}  // namespace
}  // namespace vulqa::testing

// The benchmarks' sample picture put into an adapter in the picture mode, as
// the program leaves it before the cycling.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "bench/sample.h"
#include "machine/vga.h"

namespace bench {

inline void LoadSample(vulqa::Vga& vga) {
  const std::optional<Sample> sample = ReadSample(VULQA_SAMPLE);
  if (!sample) throw std::runtime_error("no whole sample picture at " VULQA_SAMPLE);
  vga.SetMode(vulqa::PictureMode);
  std::copy(sample->pixels.begin(), sample->pixels.end(), vga.FrameBufferForWriting().begin());
  vga.Out(vulqa::DacWriteIndex, 0);
  for (std::uint8_t v : sample->palette) vga.Out(vulqa::DacData, v);
}

}  // namespace bench

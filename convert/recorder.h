// The presenter's own cycling, recorded: the program runs on the headless
// platform with a virtual clock, the first key at the start and one more key
// after the last moment wanted, at the machine speed of a real run. A frame
// for moment t is the adapter at the first key test of the cycling at or
// after t.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "hosts/clock.h"
#include "machine/vga.h"
#include "convert/picture.h"
#include "convert/sink.h"

namespace vulqa::convert {

inline constexpr Clock::Duration kFrameInterval = std::chrono::milliseconds(20);
inline constexpr int kGifDelayCentiseconds = 2;

// Calls `frame(k, adapter)` for each of `moments` (ascending), in order.
using FrameCallback = std::function<void(std::size_t, const Vga&)>;
// `tick`, if given, hears the machine time now and then, for a progress bar.
void RecordCycling(const Picture& picture, const std::vector<Clock::Duration>& moments, const FrameCallback& frame,
                   const std::function<void(Clock::Duration)>& tick = {});

// The moments of a recording of `frames` frames, one every kFrameInterval from the first key.
std::vector<Clock::Duration> FrameMoments(std::size_t frames);

// What the screen shows `at` into the cycling, scaled to width x height.
IndexedImage Snapshot(const Picture& picture, Clock::Duration at, int width, int height,
                      const std::function<void(double)>& progress = {});

// The recording of `request.frames` frames as an animated GIF of its width x
// height that loops, each frame with its own colour table and a delay of 20 ms.
void WriteCyclingGif(const WriteRequest& request, Sink& sink, const ProgressFn& progress = {});

// About how many bytes those two make, known before recording: a snapshot's
// PNG at most, a GIF's nearly exactly (its pixels are compressed once here).
std::uint64_t SnapshotPngBytes(int width, int height);
std::uint64_t CyclingGifBytes(const WriteRequest& request);

// "giflib 5.2.1", for --version.
std::string GifVersion();

}  // namespace vulqa::convert

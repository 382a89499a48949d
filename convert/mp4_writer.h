// The recording as an H.264 video in MP4, the kind every browser and phone
// plays: 4:2:0 (yuv420p), BT.709, a frame every 20 ms (50 a second), the
// index at the front (faststart) so that it plays while it loads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/picture.h"
#include "convert/recorder.h"
#include "convert/sink.h"

namespace vulqa::convert {

// The encoder's settings: x264's constant-quality factor and speed preset.
// Factor 10 keeps the frames of a photo's cycling at 40 dB PSNR against the
// exact ones (the sample's at 44 dB); x264's default of 23 gives a photo
// 30 dB, and a slower preset buys only a few per cent of size.
struct Mp4Quality {
  int crf = 10;
  std::string preset = "medium";
};

// How a recording shown at width x height is stored. At the monitor's 4:3
// (the default 640 x 480) the frames hold the picture's own 16:10 grid, 640 x
// 400, and the pixels are shown 1.2 times as tall as wide (aspect 5:6), so
// that at 640 x 480 and its multiples each picture pixel is whole 2 x 2
// blocks and the half-resolution colour of 4:2:0 loses nothing. Other shapes
// are stored as asked, with square pixels. Both stored sides are even.
struct Mp4Frame {
  int width = 0, height = 0;
  int aspect_num = 1, aspect_den = 1;  // of a stored pixel, width to height
};
// Nothing when the size cannot be stored (an odd side).
std::optional<Mp4Frame> Mp4FrameFor(int width, int height);

// The recording of `request.frames` frames, shown at its width x height,
// into a Seekable `sink`: the muxer goes back to put the index at the front
// and reads the file again to do so. Failures: kIoError; the sink's own.
void WriteCyclingMp4(const WriteRequest& request, Sink& sink, const ProgressFn& progress = {},
                     const Mp4Quality& quality = {});

// About how many bytes that makes: the first second encoded, stretched to
// the whole length, with a margin.
std::uint64_t CyclingMp4Bytes(const WriteRequest& request, const Mp4Quality& quality = {});

// One frame as 4:2:0 planes, BT.709 limited range: Y is width x height, Cb
// and Cr (width / 2) x (height / 2), each chroma sample the average of its
// 2 x 2 pixels. `rgb` is 0xAARRGGBB, width x height.
struct Yuv420 {
  int width = 0, height = 0;
  std::vector<std::uint8_t> y, cb, cr;
};
void RgbToYuv420(const std::uint32_t* rgb, int width, int height, Yuv420& out);

// "libavcodec 59.37.100, libavformat 59.27.100", for --version.
std::string LibavVersion();

}  // namespace vulqa::convert

// The recording as an animated WebP: lossless, so that every frame holds the
// presenter's colours exactly, a frame every 20 ms, looping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "convert/picture.h"
#include "convert/recorder.h"
#include "convert/sink.h"

namespace vulqa::convert {

// The recording of `request.frames` frames as a WebP of its width x height,
// whole, into `sink`.
void WriteCyclingWebp(const WriteRequest& request, Sink& sink, const ProgressFn& progress = {});

// About how many bytes that makes, known before recording: the first frame
// compressed alone, once for every frame (later frames compress as well or
// better, as only their colours differ).
std::uint64_t CyclingWebpBytes(const WriteRequest& request);

// "libwebp 1.2.4", for --version.
std::string WebpVersion();

}  // namespace vulqa::convert

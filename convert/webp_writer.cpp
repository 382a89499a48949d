#include "convert/webp_writer.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "convert/failure.h"
#include "machine/vga.h"

namespace vulqa::convert {

namespace {

// Lossless at a middle effort: method 4 of 0-6 compresses within a few per
// cent of the slowest setting at a third of its time (bench/picture_tools.py).
constexpr int kMethod = 4;
constexpr float kEffort = 50;

WebPConfig LosslessConfig() {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw Failure(kIoError, "libwebp does not match the version built against");
  config.lossless = 1;
  config.exact = 1;
  config.method = kMethod;
  config.quality = kEffort;
  config.thread_level = 1;
  return config;
}

// One frame's pixels: the picture's indices (the same in every frame)
// through the colour table of the moment, as 0xAARRGGBB.
class Frame {
 public:
  Frame(const Picture& picture, int width, int height) : indices_(ScaleIndices(picture.pixels, width, height)) {
    if (!WebPPictureInit(&picture_)) throw Failure(kIoError, "libwebp does not match the version built against");
    picture_.use_argb = 1;
    picture_.width = width;
    picture_.height = height;
    if (!WebPPictureAlloc(&picture_)) throw std::bad_alloc();
  }
  ~Frame() { WebPPictureFree(&picture_); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  WebPPicture* Paint(const ColourTable& colours) {
    const std::array<std::uint32_t, 256> rgb = ColourTableRgb32(colours);
    const std::size_t width = static_cast<std::size_t>(picture_.width);
    for (int y = 0; y < picture_.height; ++y) {
      IndicesToRgb32(std::span<const std::uint8_t>(indices_.data() + static_cast<std::size_t>(y) * width, width), rgb,
                     picture_.argb + static_cast<std::ptrdiff_t>(y) * picture_.argb_stride);
    }
    return &picture_;
  }

 private:
  std::vector<std::uint8_t> indices_;
  WebPPicture picture_{};
};

ColourTable FileColours(const Picture& picture) {
  ColourTable colours{};
  for (std::size_t e = 0; e < 256; ++e) {
    colours[e] = Colour{picture.palette[e * 3], picture.palette[e * 3 + 1], picture.palette[e * 3 + 2]};
  }
  return colours;
}

struct EncoderDeleter {
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

struct MuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

bool IsAnimation(const WebPData& data) {
  const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&data, 0));
  std::uint32_t flags = 0;
  return mux && WebPMuxGetFeatures(mux.get(), &flags) == WEBP_MUX_OK && (flags & ANIMATION_FLAG) != 0;
}

void PutLittle(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutChunk(std::vector<std::uint8_t>& out, const char (&tag)[5], const std::vector<std::uint8_t>& payload) {
  out.insert(out.end(), tag, tag + 4);
  PutLittle(out, static_cast<std::uint32_t>(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 != 0) out.push_back(0);
}

// The still image `still` as an animation of that one frame, `duration_ms`
// long: its image chunks inside a frame chunk, after the chunks that make
// an animation of the file. libwebp's own muxer makes a lone frame that
// covers the canvas a still image again, so the container is put together
// here, as the WebP container format lays it out.
std::vector<std::uint8_t> OneFrameAnimation(const WebPData& still, int width, int height, int duration_ms,
                                            const WebPMuxAnimParams& params) {
  // RIFF, its size, WEBP; then chunks, each a tag, a size and the payload
  // padded to an even length. A VP8X chunk of the still is left behind.
  constexpr std::size_t kRiffHeader = 12, kChunkHeader = 8;
  std::vector<std::uint8_t> frame;
  PutLittle(frame, 0, 3);  // x and y, in units of 2 pixels
  PutLittle(frame, 0, 3);
  PutLittle(frame, static_cast<std::uint32_t>(width - 1), 3);
  PutLittle(frame, static_cast<std::uint32_t>(height - 1), 3);
  PutLittle(frame, static_cast<std::uint32_t>(duration_ms), 3);
  frame.push_back(0x02);  // not blended with the canvas, not disposed
  bool alpha = false;
  for (std::size_t at = kRiffHeader; at + kChunkHeader <= still.size;) {
    const std::uint8_t* chunk = still.bytes + at;
    const std::size_t size =
        chunk[4] | std::size_t{chunk[5]} << 8 | std::size_t{chunk[6]} << 16 | std::size_t{chunk[7]} << 24;
    const std::size_t whole = std::min(kChunkHeader + size + size % 2, still.size - at);
    if (std::memcmp(chunk, "VP8X", 4) != 0) frame.insert(frame.end(), chunk, chunk + whole);
    alpha = alpha || std::memcmp(chunk, "ALPH", 4) == 0;
    at += whole;
  }
  std::vector<std::uint8_t> vp8x;
  vp8x.push_back(static_cast<std::uint8_t>(0x02 | (alpha ? 0x10 : 0)));  // animation, alpha
  PutLittle(vp8x, 0, 3);
  PutLittle(vp8x, static_cast<std::uint32_t>(width - 1), 3);
  PutLittle(vp8x, static_cast<std::uint32_t>(height - 1), 3);
  std::vector<std::uint8_t> anim;
  PutLittle(anim, params.bgcolor, 4);
  PutLittle(anim, static_cast<std::uint32_t>(params.loop_count), 2);
  std::vector<std::uint8_t> chunks;
  PutChunk(chunks, "VP8X", vp8x);
  PutChunk(chunks, "ANIM", anim);
  PutChunk(chunks, "ANMF", frame);
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  PutLittle(out, static_cast<std::uint32_t>(4 + chunks.size()), 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

int WriteToCounter(const std::uint8_t*, std::size_t size, const WebPPicture* picture) {
  *static_cast<std::uint64_t*>(picture->custom_ptr) += size;
  return 1;
}

}  // namespace

std::uint64_t CyclingWebpBytes(const WriteRequest& request) {
  const Picture& picture = request.picture;
  const std::size_t frames = request.frames;
  const int width = request.width, height = request.height;
  Frame frame(picture, width, height);
  WebPPicture* still = frame.Paint(FileColours(picture));
  std::uint64_t bytes = 0;
  still->writer = WriteToCounter;
  still->custom_ptr = &bytes;
  const WebPConfig config = LosslessConfig();
  const bool encoded = WebPEncode(&config, still) != 0;
  still->writer = nullptr;
  still->custom_ptr = nullptr;
  if (!encoded) throw Failure(kIoError, "cannot compress the WebP (libwebp error " + std::to_string(still->error_code) + ")");
  // A still file: the RIFF and VP8L headers (20 bytes). A frame of the
  // animation: its ANMF chunk (24) around the same VP8L chunk. The file: RIFF,
  // VP8X, ANIM (44).
  constexpr std::uint64_t kStillHeader = 20, kFrameHeader = 24, kFileHeader = 44;
  return kFileHeader + std::uint64_t(frames) * (bytes - kStillHeader + 8 + kFrameHeader);
}

void WriteCyclingWebp(const WriteRequest& request, Sink& sink, const ProgressFn& progress) {
  const Picture& picture = request.picture;
  const std::size_t frames = request.frames;
  const int width = request.width, height = request.height;
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) throw Failure(kIoError, "libwebp does not match the version built against");
  options.anim_params.loop_count = 0;           // forever
  options.anim_params.bgcolor = 0xFF000000u;    // black, as the screen around the picture
  options.allow_mixed = 0;                      // lossless only
  std::unique_ptr<WebPAnimEncoder, EncoderDeleter> encoder(WebPAnimEncoderNew(width, height, &options));
  if (!encoder) throw std::bad_alloc();
  const WebPConfig config = LosslessConfig();
  const auto failed = [&](const char* what) {
    const char* cause = WebPAnimEncoderGetError(encoder.get());
    return Failure(kIoError, std::string(what) + (cause != nullptr && *cause != '\0' ? std::string(": ") + cause : ""));
  };

  Frame frame(picture, width, height);
  const int delay_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kFrameInterval).count());
  RecordCycling(picture, FrameMoments(frames), [&](std::size_t k, const Vga& vga) {
    if (!WebPAnimEncoderAdd(encoder.get(), frame.Paint(vga.Colours()), static_cast<int>(k) * delay_ms, &config)) {
      throw failed("cannot compress the WebP");
    }
    if (progress) progress(static_cast<double>(k + 1) / static_cast<double>(frames));
  });
  // The end of the last frame.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, static_cast<int>(frames) * delay_ms, nullptr)) {
    throw failed("cannot finish the WebP");
  }
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAssemble(encoder.get(), &data)) throw failed("cannot finish the WebP");
  std::unique_ptr<WebPData, void (*)(WebPData*)> owned(&data, WebPDataClear);
  // Where every frame shows the same (a picture whose colours do not move,
  // or a single frame), libwebp makes a still image of the one frame left,
  // which has no length and does not loop; it is made an animation again.
  if (!IsAnimation(data)) {
    sink.Write(OneFrameAnimation(data, width, height, static_cast<int>(frames) * delay_ms, options.anim_params));
    return;
  }
  sink.Write(std::span<const std::uint8_t>(data.bytes, data.size));
}

std::string WebpVersion() {
  const int v = WebPGetEncoderVersion();
  return "libwebp " + std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

}  // namespace vulqa::convert

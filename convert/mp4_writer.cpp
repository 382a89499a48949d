#include "convert/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "convert/failure.h"
#include "machine/vga.h"

namespace vulqa::convert {

namespace {

constexpr AVRational kTimeBase{1, 50};  // one tick a frame: 20 ms
static_assert(kFrameInterval == std::chrono::milliseconds(20));

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const {
    if (f->pb != nullptr) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

// BT.709 in limited range, from 8-bit sRGB-coded components.
constexpr double kR = 0.2126, kB = 0.0722, kG = 1 - kR - kB;

struct YuvEntry {
  std::uint8_t y;
  float cb, cr;  // before rounding, so that four can be averaged
};

YuvEntry ToYuv(std::uint32_t argb) {
  const double r = ((argb >> 16) & 255) / 255.0, g = ((argb >> 8) & 255) / 255.0, b = (argb & 255) / 255.0;
  const double y = kR * r + kG * g + kB * b;
  return YuvEntry{static_cast<std::uint8_t>(std::lround(16 + 219 * y)),
                  static_cast<float>(128 + 224 * (b - y) / (2 * (1 - kB))),
                  static_cast<float>(128 + 224 * (r - y) / (2 * (1 - kR)))};
}

std::uint8_t Chroma(float sum4) { return static_cast<std::uint8_t>(std::clamp(std::lround(sum4 / 4), 16L, 240L)); }

// An encoder of the recording's frames, with what it makes going to `packet`.
class Encoder {
 public:
  Encoder(const Mp4Frame& size, const Mp4Quality& quality, bool global_header) {
    const int width = size.width, height = size.height;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) throw Failure(kIoError, "this libavcodec has no H.264 encoder");
    context_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) throw std::bad_alloc();
    AVCodecContext* c = context_.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kTimeBase;
    c->framerate = AVRational{kTimeBase.den, kTimeBase.num};
    c->sample_aspect_ratio = AVRational{size.aspect_num, size.aspect_den};
    c->color_range = AVCOL_RANGE_MPEG;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->chroma_sample_location = AVCHROMA_LOC_CENTER;
    if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", quality.preset.c_str(), 0);
    av_opt_set(c->priv_data, "crf", std::to_string(quality.crf).c_str(), 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    const int opened = avcodec_open2(c, codec, nullptr);
    if (opened < 0) throw Failure(kIoError, "cannot start the H.264 encoder: " + AvError(opened));
    frame_->format = c->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    frame_->color_range = c->color_range;
    frame_->color_primaries = c->color_primaries;
    frame_->color_trc = c->color_trc;
    frame_->colorspace = c->colorspace;
    frame_->chroma_location = c->chroma_sample_location;
    if (av_frame_get_buffer(frame_.get(), 0) < 0) throw std::bad_alloc();
  }

  AVCodecContext* Context() const { return context_.get(); }

  // Sends frame number `k` (nothing: the end) and hands each packet made to `take`.
  template <typename Take>
  void Send(const Yuv420* yuv, std::int64_t k, const Take& take) {
    AVFrame* f = nullptr;
    if (yuv != nullptr) {
      const int writable = av_frame_make_writable(frame_.get());
      if (writable < 0) throw Failure(kIoError, "cannot encode the video: " + AvError(writable));
      CopyPlane(yuv->y.data(), yuv->width, yuv->height, 0);
      CopyPlane(yuv->cb.data(), yuv->width / 2, yuv->height / 2, 1);
      CopyPlane(yuv->cr.data(), yuv->width / 2, yuv->height / 2, 2);
      frame_->pts = k;
      f = frame_.get();
    }
    int status = avcodec_send_frame(context_.get(), f);
    if (status < 0) throw Failure(kIoError, "cannot encode the video: " + AvError(status));
    for (;;) {
      status = avcodec_receive_packet(context_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) throw Failure(kIoError, "cannot encode the video: " + AvError(status));
      packet_->duration = 1;
      take(packet_.get());
      av_packet_unref(packet_.get());
    }
  }

 private:
  void CopyPlane(const std::uint8_t* from, int width, int height, int plane) {
    for (int y = 0; y < height; ++y) {
      std::copy_n(from + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width,
                  frame_->data[plane] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[plane]);
    }
  }

  std::unique_ptr<AVCodecContext, CodecDeleter> context_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
};

// The frames of the recording as 4:2:0 planes, one at a time.
class Painter {
 public:
  Painter(const Picture& picture, int width, int height)
      : indices_(ScaleIndices(picture.pixels, width, height)),
        rgb_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    yuv_.width = width;
    yuv_.height = height;
  }
  const Yuv420& Paint(const ColourTable& colours) {
    IndicesToRgb32(indices_, ColourTableRgb32(colours), rgb_.data());
    RgbToYuv420(rgb_.data(), yuv_.width, yuv_.height, yuv_);
    return yuv_;
  }

 private:
  std::vector<std::uint8_t> indices_;
  std::vector<std::uint32_t> rgb_;
  Yuv420 yuv_;
};

void Quiet() {
  // The libraries' own notes (x264's statistics) are not for the user; the
  // errors come back as codes and are reported with the file's name.
  av_log_set_level(AV_LOG_QUIET);
}

Mp4Frame StoredFrame(int width, int height) {
  const std::optional<Mp4Frame> frame = Mp4FrameFor(width, height);
  if (!frame) throw Failure(kUsage, "an .mp4 needs an even width and height");
  return *frame;
}

}  // namespace

std::optional<Mp4Frame> Mp4FrameFor(int width, int height) {
  Mp4Frame frame{width, height, 1, 1};
  if (std::int64_t{width} * 3 == std::int64_t{height} * 4) {
    frame.height = 2 * static_cast<int>(std::lround(width * 5.0 / 16));
    av_reduce(&frame.aspect_num, &frame.aspect_den, std::int64_t{4} * frame.height, std::int64_t{3} * width, 1 << 16);
  }
  if (frame.width % 2 != 0 || frame.height % 2 != 0 || frame.height < 2) return std::nullopt;
  return frame;
}

void RgbToYuv420(const std::uint32_t* rgb, int width, int height, Yuv420& out) {
  const std::size_t w = static_cast<std::size_t>(width), cw = w / 2, ch = static_cast<std::size_t>(height) / 2;
  out.width = width;
  out.height = height;
  out.y.resize(w * static_cast<std::size_t>(height));
  out.cb.resize(cw * ch);
  out.cr.resize(cw * ch);
  // Neighbours are mostly of one colour: each run converted once.
  std::uint32_t last = 0;
  YuvEntry last_entry = ToYuv(0);
  const auto yuv = [&](std::uint32_t c) {
    if (c != last) {
      last = c;
      last_entry = ToYuv(c);
    }
    return last_entry;
  };
  for (std::size_t cy = 0; cy < ch; ++cy) {
    for (std::size_t cx = 0; cx < cw; ++cx) {
      float cb = 0, cr = 0;
      for (std::size_t dy = 0; dy < 2; ++dy) {
        for (std::size_t dx = 0; dx < 2; ++dx) {
          const std::size_t at = (cy * 2 + dy) * w + cx * 2 + dx;
          const YuvEntry e = yuv(rgb[at]);
          out.y[at] = e.y;
          cb += e.cb;
          cr += e.cr;
        }
      }
      out.cb[cy * cw + cx] = Chroma(cb);
      out.cr[cy * cw + cx] = Chroma(cr);
    }
  }
}

std::uint64_t CyclingMp4Bytes(const Picture& picture, std::size_t frames, int width, int height,
                              const Mp4Quality& quality) {
  Quiet();
  const std::size_t sample = std::min<std::size_t>(frames, 50);
  const Mp4Frame stored = StoredFrame(width, height);
  Encoder encoder(stored, quality, false);
  Painter painter(picture, stored.width, stored.height);
  std::uint64_t bytes = 0;
  const auto count = [&bytes](const AVPacket* p) { bytes += static_cast<std::uint64_t>(p->size); };
  RecordCycling(picture, FrameMoments(sample), [&](std::size_t k, const Vga& vga) {
    encoder.Send(&painter.Paint(vga.Colours()), static_cast<std::int64_t>(k), count);
  });
  encoder.Send(nullptr, 0, count);
  // The sample holds the first key frame, which costs more than the frames
  // after it: the stretch is an estimate from above. The index: about 20
  // bytes a frame.
  return bytes * frames / sample + 20 * std::uint64_t(frames) + 4096;
}

void WriteCyclingMp4(const Picture& picture, std::size_t frames, int width, int height, const std::string& path,
                     const std::string& name, const std::function<void(double)>& progress,
                     const Mp4Quality& quality) {
  Quiet();
  const std::string url = "file:" + path;
  AVFormatContext* raw = nullptr;
  int status = avformat_alloc_output_context2(&raw, nullptr, "mp4", url.c_str());
  if (status < 0 || raw == nullptr) throw Failure(kIoError, "cannot start the MP4: " + AvError(status));
  std::unique_ptr<AVFormatContext, FormatDeleter> format(raw);
  const bool global_header = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  const Mp4Frame stored = StoredFrame(width, height);
  Encoder encoder(stored, quality, global_header);
  AVStream* stream = avformat_new_stream(format.get(), nullptr);
  if (stream == nullptr) throw std::bad_alloc();
  stream->time_base = kTimeBase;
  stream->sample_aspect_ratio = AVRational{stored.aspect_num, stored.aspect_den};
  status = avcodec_parameters_from_context(stream->codecpar, encoder.Context());
  if (status < 0) throw Failure(kIoError, "cannot start the MP4: " + AvError(status));

  const auto written = [&](int code) {
    if (code >= 0 && (format->pb == nullptr || format->pb->error >= 0)) return;
    const int error = code < 0 ? code : format->pb->error;
    throw FileFailure(kIoError, name, "cannot write: " + AvError(error));
  };
  written(avio_open2(&format->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr));
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  status = avformat_write_header(format.get(), &options);
  av_dict_free(&options);
  written(status);

  const auto mux = [&](AVPacket* packet) {
    av_packet_rescale_ts(packet, kTimeBase, stream->time_base);
    packet->stream_index = stream->index;
    written(av_interleaved_write_frame(format.get(), packet));
  };
  Painter painter(picture, stored.width, stored.height);
  RecordCycling(picture, FrameMoments(frames), [&](std::size_t k, const Vga& vga) {
    encoder.Send(&painter.Paint(vga.Colours()), static_cast<std::int64_t>(k), mux);
    if (progress) progress(static_cast<double>(k + 1) / static_cast<double>(frames));
  });
  encoder.Send(nullptr, 0, mux);
  written(av_write_trailer(format.get()));
  written(avio_closep(&format->pb));
}

std::string LibavVersion() {
  const auto text = [](unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
  };
  return "libavcodec " + text(avcodec_version()) + ", libavformat " + text(avformat_version());
}

}  // namespace vulqa::convert

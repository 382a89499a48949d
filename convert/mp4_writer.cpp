/*
 * Records a picture's colour cycling as H.264 in an MP4, and estimates beforehand how large that
 * file will be. For each moment RecordCycling gives, a Painter turns the colours into 4:2:0 planes
 * and an Encoder turns those into packets, which are either counted for the estimate or muxed into
 * the file. The muxer writes through callbacks onto a Sink; what the Sink throws is parked in
 * SinkIo and thrown again once libav has returned. Both paths must end by sending the encoder a
 * null frame, since it may still hold frames back.
 */
#include "convert/mp4_writer.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "convert/failure.h"
#include "convert/libav.h"
#include "machine/vga.h"

namespace vulqa::convert {

namespace {

constexpr AVRational kTimeBase{1, 50};  // one tick a frame: 20 ms
// kTimeBase is written by hand, so a change of kFrameInterval stops the build here until the two
// agree again.
static_assert(kFrameInterval == std::chrono::milliseconds(20));

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  LoadLibav().av_strerror(code, text, sizeof text);
  return text;
}

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { LoadLibav().avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { LoadLibav().av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { LoadLibav().av_packet_free(&p); }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { LoadLibav().avformat_free_context(f); }
};
// The buffer goes first, and through io->buffer rather than the pointer first allocated: libav may
// have replaced it, and avio_context_free does not free it.
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    LoadLibav().av_freep(&io->buffer);
    LoadLibav().avio_context_free(&io);
  }
};

// BT.709 in limited range, from 8-bit sRGB-coded components.
constexpr double kR = 0.2126, kB = 0.0722, kG = 1 - kR - kB;

struct YuvEntry {
  std::uint8_t y;
  float cb, cr;  // before rounding, so that four can be averaged
};

// White gives y 16 + 219 = 235 and both chromas 128. Pure blue has a luma of 0.0722, so y is 32
// and cb is 128 + 224 * 0.9278 / 1.8556 = 240, the top of the limited range.
YuvEntry ToYuv(std::uint32_t argb) {
  const double r = ((argb >> 16) & 255) / 255.0, g = ((argb >> 8) & 255) / 255.0, b = (argb & 255) / 255.0;
  const double y = kR * r + kG * g + kB * b;
  return YuvEntry{static_cast<std::uint8_t>(std::lround(16 + 219 * y)),
                  static_cast<float>(128 + 224 * (b - y) / (2 * (1 - kB))),
                  static_cast<float>(128 + 224 * (r - y) / (2 * (1 - kR)))};
}

// Takes the sum of four samples, not their mean, and rounds once; the clamp keeps the result
// within limited range's 16 to 240.
std::uint8_t Chroma(float sum4) { return static_cast<std::uint8_t>(std::clamp(std::lround(sum4 / 4), 16L, 240L)); }

// The address-space limit, when one is set, for the message that it was too small.
std::string MemoryLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return "";
  // The limit is in bytes, while ulimit -v counts in kilobytes: 2147483648 is shown as 2048 MB and
  // ulimit -v 2097152.
  return " (this process may have " + std::to_string(limit.rlim_cur >> 20) + " MB: ulimit -v " +
         std::to_string(limit.rlim_cur >> 10) + ")";
}

// An encoder of the recording's frames, with what it makes going to `packet`.
class Encoder {
 public:
  // Opens the encoder and allocates the one frame and one packet that Send uses again and again.
  // With `global_header` the stream's parameter sets go into the context, where the muxer's stream
  // parameters are copied from, instead of into the packets.
  Encoder(const Mp4Frame& size, const Mp4Quality& quality, bool global_header) {
    const int width = size.width, height = size.height;
    // libx264 is asked for by name because the preset and crf set below are its options; another
    // H.264 encoder is taken only when it is absent.
    const AVCodec* codec = LoadLibav().avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = LoadLibav().avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr) throw Failure(kIoError, "this libavcodec has no H.264 encoder");
    context_.reset(LoadLibav().avcodec_alloc_context3(codec));
    frame_.reset(LoadLibav().av_frame_alloc());
    packet_.reset(LoadLibav().av_packet_alloc());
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
    // Centred, because RgbToYuv420 makes each chroma sample from the mean of a 2 x 2 block.
    c->chroma_sample_location = AVCHROMA_LOC_CENTER;
    if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    LoadLibav().av_opt_set(c->priv_data, "preset", quality.preset.c_str(), 0);
    LoadLibav().av_opt_set(c->priv_data, "crf", std::to_string(quality.crf).c_str(), 0);
    LoadLibav().av_opt_set(c->priv_data, "profile", "high", 0);
    // Cleared so that an ENOMEM left by some earlier call is not taken for this one's.
    errno = 0;
    const int opened = LoadLibav().avcodec_open2(c, codec, nullptr);
    // x264 says only "external error" when its allocations fail; errno tells.
    if (opened == AVERROR(ENOMEM) || (opened == AVERROR_EXTERNAL && errno == ENOMEM)) {
      throw Failure(kIoError, "cannot start the H.264 encoder: out of memory for frames of " + std::to_string(width) + " x " +
                                  std::to_string(height) + MemoryLimit() +
                                  "; allow the process more memory, or give a smaller --size");
    }
    if (opened < 0) throw Failure(kIoError, "cannot start the H.264 encoder: " + AvError(opened));
    // av_frame_get_buffer sizes the planes from the format, width and height, so these must be set
    // before it is called.
    frame_->format = c->pix_fmt;
    frame_->width = width;
    frame_->height = height;
    frame_->color_range = c->color_range;
    frame_->color_primaries = c->color_primaries;
    frame_->color_trc = c->color_trc;
    frame_->colorspace = c->colorspace;
    frame_->chroma_location = c->chroma_sample_location;
    if (LoadLibav().av_frame_get_buffer(frame_.get(), 0) < 0) throw std::bad_alloc();
  }

  AVCodecContext* Context() const { return context_.get(); }

  // Sends frame number `k` (nothing: the end) and hands each packet made to `take`.
  template <typename Take>
  void Send(const Yuv420* yuv, std::int64_t k, const Take& take) {
    // A null frame tells the encoder that the recording has ended: it gives out all it holds, and
    // takes no frame after that.
    AVFrame* f = nullptr;
    if (yuv != nullptr) {
      // The encoder may still refer to the planes of the frame sent before; this gives the frame
      // planes of its own then, so that copying into them does not alter a picture not yet
      // encoded.
      const int writable = LoadLibav().av_frame_make_writable(frame_.get());
      if (writable < 0) throw Failure(kIoError, "cannot encode the video: " + AvError(writable));
      CopyPlane(yuv->y.data(), yuv->width, yuv->height, 0);
      CopyPlane(yuv->cb.data(), yuv->width / 2, yuv->height / 2, 1);
      CopyPlane(yuv->cr.data(), yuv->width / 2, yuv->height / 2, 2);
      frame_->pts = k;
      f = frame_.get();
    }
    int status = LoadLibav().avcodec_send_frame(context_.get(), f);
    if (status < 0) throw Failure(kIoError, "cannot encode the video: " + AvError(status));
    // One frame may yield no packet or several. All that are ready are taken until the encoder
    // wants another frame (EAGAIN) or has been emptied (AVERROR_EOF), which leaves it able to
    // accept the next one.
    for (;;) {
      status = LoadLibav().avcodec_receive_packet(context_.get(), packet_.get());
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
      if (status < 0) throw Failure(kIoError, "cannot encode the video: " + AvError(status));
      // One tick of kTimeBase, set before `take` because the muxing one rescales it along with the
      // timestamps.
      packet_->duration = 1;
      take(packet_.get());
      LoadLibav().av_packet_unref(packet_.get());
    }
  }

 private:
  // Row by row, since libav may pad its rows: linesize can be larger than the width, while `from`
  // has no gaps.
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
  // The pixels are scaled once, here; from frame to frame only the colours they stand for change.
  Painter(const Picture& picture, int width, int height)
      : indices_(ScaleIndices(picture.pixels, width, height)),
        rgb_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    yuv_.width = width;
    yuv_.height = height;
  }
  // The result refers to the painter's own planes, which the next call overwrites: use it before
  // painting again.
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
  LoadLibav().av_log_set_level(AV_LOG_QUIET);
}

// The muxer's output through a Sink: written where it seeks, and, once more
// for reading, when it puts the index first (it reads what it wrote and
// writes it again further on). Errors of the sink wait in `failure` until
// the C code has returned.
struct SinkIo {
  Sink* sink;
  std::exception_ptr failure;
  std::uint64_t read_at = 0;  // the reading context's own position
};

template <typename Do>
int Guarded(SinkIo& io, const Do& act) {
  // After the first failure the sink is not touched again, so the exception kept is the one that
  // began the trouble, not a consequence of it.
  if (io.failure) return AVERROR(EIO);
  try {
    return act();
  } catch (...) {
    io.failure = std::current_exception();
    return AVERROR(EIO);
  }
}

int WritePacket(void* opaque, std::uint8_t* bytes, int size) {
  auto& io = *static_cast<SinkIo*>(opaque);
  return Guarded(io, [&] {
    io.sink->Write(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size)));
    return size;
  });
}

int ReadPacket(void* opaque, std::uint8_t* bytes, int size) {
  auto& io = *static_cast<SinkIo*>(opaque);
  return Guarded(io, [&] {
    const std::size_t n = io.sink->ReadAt(io.read_at, std::span<std::uint8_t>(bytes, static_cast<std::size_t>(size)));
    io.read_at += n;
    // Nothing read must be told as AVERROR_EOF: libav does not take 0 from a read callback as the
    // end of the file.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  });
}

// Shared by both contexts: the writing one moves the sink's position, the reading one only
// `read_at`, so neither disturbs the other's place. From SEEK_END, an offset of -8 in a sink of
// 1000 bytes goes to 992.
std::int64_t SeekIn(SinkIo& io, std::int64_t offset, int whence, bool writing) {
  if (io.failure) return AVERROR(EIO);
  // The catch is repeated here because Guarded returns an int, too narrow for a position past 2
  // GB.
  try {
    const auto size = static_cast<std::int64_t>(io.sink->Size());
    // With AVSEEK_SIZE libav asks for the size alone; nothing may move.
    if ((whence & AVSEEK_SIZE) != 0) return size;
    const std::int64_t here = writing ? static_cast<std::int64_t>(io.sink->Position()) : static_cast<std::int64_t>(io.read_at);
    const int from = whence & ~AVSEEK_FORCE;
    const std::int64_t to = (from == SEEK_CUR ? here : from == SEEK_END ? size : 0) + offset;
    if (to < 0 || (from != SEEK_SET && from != SEEK_CUR && from != SEEK_END)) return AVERROR(EINVAL);
    if (writing) {
      io.sink->Seek(static_cast<std::uint64_t>(to));
    } else {
      io.read_at = static_cast<std::uint64_t>(to);
    }
    return to;
  } catch (...) {
    io.failure = std::current_exception();
    return AVERROR(EIO);
  }
}

std::int64_t SeekWrite(void* opaque, std::int64_t offset, int whence) {
  return SeekIn(*static_cast<SinkIo*>(opaque), offset, whence, true);
}
std::int64_t SeekRead(void* opaque, std::int64_t offset, int whence) {
  return SeekIn(*static_cast<SinkIo*>(opaque), offset, whence, false);
}

constexpr int kIoBuffer = 1 << 15;

// The context keeps a pointer to `io`, which must outlive it. The caller owns the context and its
// buffer, and gives both back through IoDeleter.
AVIOContext* OpenSinkIo(SinkIo& io, bool writing) {
  auto* buffer = static_cast<unsigned char*>(LoadLibav().av_malloc(kIoBuffer));
  if (buffer == nullptr) throw std::bad_alloc();
  const Libav& av = LoadLibav();
  AVIOContext* context = writing ? av.avio_alloc_context(buffer, kIoBuffer, 1, &io, nullptr, WritePacket, SeekWrite)
                                 : av.avio_alloc_context(buffer, kIoBuffer, 0, &io, ReadPacket, nullptr, SeekRead);
  if (context == nullptr) {
    LoadLibav().av_free(buffer);
    throw std::bad_alloc();
  }
  return context;
}

// What the muxer opens to read its output again (faststart): the same sink.
int OpenAgain(AVFormatContext* format, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  auto& io = *static_cast<SinkIo*>(format->opaque);
  if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(ENOSYS);
  // Each opening reads from the start, wherever an earlier one stopped.
  io.read_at = 0;
  // The caller is C code, which an exception must not pass through: it becomes an error code.
  try {
    *pb = OpenSinkIo(io, false);
  } catch (const std::bad_alloc&) {
    return AVERROR(ENOMEM);
  }
  return 0;
}

// Frees the reading context only; the sink stays open for the muxer's writing.
void CloseAgain(AVFormatContext*, AVIOContext* pb) { IoDeleter{}(pb); }

Mp4Frame StoredFrame(int width, int height) {
  const std::optional<Mp4Frame> frame = Mp4FrameFor(width, height);
  if (!frame) throw Failure(kUsage, "an .mp4 needs an even width and height");
  return *frame;
}

}  // namespace

// A 4:3 size is stored with the proportions of 320 x 200 and pixels that are not square: 640 x 480
// becomes 640 x 400 with an aspect of 1600:1920, reduced to 5:6, and is still shown as 4:3. Other
// sizes are kept, with square pixels.
std::optional<Mp4Frame> Mp4FrameFor(int width, int height) {
  Mp4Frame frame{width, height, 1, 1};
  if (std::int64_t{width} * 3 == std::int64_t{height} * 4) {
    // Halved, rounded and doubled, so that the height is even. The aspect is taken from the
    // rounded height and makes up for the rounding: 1000 x 750 gives 626 rows and 313:375.
    frame.height = 2 * static_cast<int>(std::lround(width * 5.0 / 16));
    LoadLibav().av_reduce(&frame.aspect_num, &frame.aspect_den, std::int64_t{4} * frame.height, std::int64_t{3} * width,
                          1 << 16);
  }
  // Tested on the stored size, as 4:2:0 halves both sides: 100 x 75 passes, because it is stored
  // with 62 rows.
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
  // Must be the entry of the colour `last` starts with, or a first pixel of 0 would be given a
  // wrong one.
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
          // Row cy * 2 + dy, column cx * 2 + dx: for a width of 640, cy 1, cx 2, dy 1 and dx 0
          // this is 3 * 640 + 4 = 1924.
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

// Encodes up to 50 frames, a second of the recording, at the real size and quality, keeps only the
// packets' sizes, and stretches their sum to the whole length.
std::uint64_t CyclingMp4Bytes(const WriteRequest& request, const Mp4Quality& quality) {
  const Picture& picture = request.picture;
  const std::size_t frames = request.frames;
  const int width = request.width, height = request.height;
  Quiet();
  const std::size_t sample = std::min<std::size_t>(frames, 50);
  const Mp4Frame stored = StoredFrame(width, height);
  // No global header: there is no container here to hold it, so it is counted with the packets.
  Encoder encoder(stored, quality, false);
  Painter painter(picture, stored.width, stored.height);
  std::uint64_t bytes = 0;
  const auto count = [&bytes](const AVPacket* p) { bytes += static_cast<std::uint64_t>(p->size); };
  RecordCycling(picture, FrameMoments(sample), [&](std::size_t k, const Vga& vga) {
    encoder.Send(&painter.Paint(vga.Colours()), static_cast<std::int64_t>(k), count);
  });
  // The frames held back must be counted too, or the sum would fall short of the sample.
  encoder.Send(nullptr, 0, count);
  // The sample holds the first key frame, which costs more than the frames
  // after it: the stretch is an estimate from above. The index: about 20
  // bytes a frame.
  return bytes * frames / sample + 20 * std::uint64_t(frames) + 4096;
}

// The order matters: the container is made first because it decides the encoder's header flag, the
// encoder is opened before the stream copies its parameters, and the header is written before any
// packet.
void WriteCyclingMp4(const WriteRequest& request, Sink& sink, const ProgressFn& progress, const Mp4Quality& quality) {
  const Picture& picture = request.picture;
  const std::size_t frames = request.frames;
  const int width = request.width, height = request.height;
  Quiet();
  if (!sink.Seekable()) throw Failure(kIoError, "an MP4 needs an output it can go back into");
  AVFormatContext* raw = nullptr;
  int status = LoadLibav().avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
  if (status < 0 || raw == nullptr) throw Failure(kIoError, "cannot start the MP4: " + AvError(status));
  std::unique_ptr<AVFormatContext, FormatDeleter> format(raw);
  const bool global_header = (format->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  const Mp4Frame stored = StoredFrame(width, height);
  Encoder encoder(stored, quality, global_header);
  AVStream* stream = LoadLibav().avformat_new_stream(format.get(), nullptr);
  if (stream == nullptr) throw std::bad_alloc();
  stream->time_base = kTimeBase;
  stream->sample_aspect_ratio = AVRational{stored.aspect_num, stored.aspect_den};
  status = LoadLibav().avcodec_parameters_from_context(stream->codecpar, encoder.Context());
  if (status < 0) throw Failure(kIoError, "cannot start the MP4: " + AvError(status));

  // Declared before `pb`, so that it is destroyed after the context that points to it.
  SinkIo io{&sink, {}, {}};
  std::unique_ptr<AVIOContext, IoDeleter> pb(OpenSinkIo(io, true));
  format->pb = pb.get();
  // Tells libav that `pb` belongs to the caller and is not its to close.
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // How OpenAgain, which is given only the format, finds the sink.
  format->opaque = &io;
  format->io_open = OpenAgain;
  format->io_close = CloseAgain;
  // A failure of the sink itself (a full disk) is reported as the sink says it.
  const auto written = [&](int code) {
    // Looked at first: libav was told only EIO, and the sink's own exception says more.
    if (io.failure) std::rethrow_exception(io.failure);
    if (code >= 0 && pb->error >= 0) return;
    throw Failure(kIoError, "cannot write the MP4: " + AvError(code < 0 ? code : pb->error));
  };
  AVDictionary* options = nullptr;
  // Puts the index ahead of the frames, so that a player can begin before it has the whole file.
  LoadLibav().av_dict_set(&options, "movflags", "+faststart", 0);
  status = LoadLibav().avformat_write_header(format.get(), &options);
  // Freed before the status is looked at, since `written` may throw.
  LoadLibav().av_dict_free(&options);
  written(status);

  const auto mux = [&](AVPacket* packet) {
    // The muxer may have replaced the stream's time base when it wrote the header: were it
    // 1/12800, one tick of 1/50 would become 256.
    LoadLibav().av_packet_rescale_ts(packet, kTimeBase, stream->time_base);
    packet->stream_index = stream->index;
    written(LoadLibav().av_interleaved_write_frame(format.get(), packet));
  };
  Painter painter(picture, stored.width, stored.height);
  RecordCycling(picture, FrameMoments(frames), [&](std::size_t k, const Vga& vga) {
    encoder.Send(&painter.Paint(vga.Colours()), static_cast<std::int64_t>(k), mux);
    if (progress) progress(static_cast<double>(k + 1) / static_cast<double>(frames));
  });
  // Before the trailer, which closes the index: the packets still held back have to be in it.
  encoder.Send(nullptr, 0, mux);
  written(LoadLibav().av_write_trailer(format.get()));
  LoadLibav().avio_flush(pb.get());
  // avio_flush returns nothing, so its errors are found in `io` and `pb` by asking once more.
  written(0);
  // `pb` is destroyed before `format`, which must not be left pointing to it.
  format->pb = nullptr;
}

std::string LibavVersion() {
  const auto text = [](unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
  };
  // Missing libraries become part of the text, so that the version can be shown without them.
  try {
    const Libav& av = LoadLibav();
    return "libavcodec " + text(av.avcodec_version()) + ", libavformat " + text(av.avformat_version());
  } catch (const Failure&) {
    return "no MP4: " + LibavFileNames() + " not installed";
  }
}

}  // namespace vulqa::convert

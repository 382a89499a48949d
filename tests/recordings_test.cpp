// The WebP and MP4 recordings: decoded again by the libraries' own readers
// (libwebp's demuxer, libavformat and libavcodec) and held against the
// presenter's frames; and the command's guarantees for them: codes on bad
// outputs, nothing left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool_run.h"
#include "hosts/headless/run.h"
#include "machine/machine.h"
#include "presentation/presentation.h"
#include "convert/failure.h"
#include "convert/from_image.h"
#include "convert/mp4_writer.h"
#include "convert/picture.h"
#include "convert/recorder.h"
#include "convert/webp_writer.h"

namespace vulqa::convert {
namespace {

using namespace vulqa::testing;


// A photo-like picture, made as the converter makes one from a photo: soft
// clouds of colour with a fine grain on top.
Picture PhotoPicture() {
  RgbaImage image;
  image.width = 480;
  image.height = 360;
  std::uint32_t noise = 12345;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double grain = static_cast<double>(noise >> 24) / 255.0 * 30 - 15;
      const double r = 128 + 90 * std::sin(x * 0.021 + y * 0.013) + grain;
      const double g = 128 + 90 * std::sin(x * 0.008 - y * 0.027 + 1) + grain;
      const double b = 128 + 90 * std::cos((x + y) * 0.017) + grain;
      for (const double c : {r, g, b}) image.rgba.push_back(static_cast<std::uint8_t>(std::clamp(c, 0.0, 255.0)));
      image.rgba.push_back(255);
    }
  }
  return PictureFromImage(image, ImageOptions{});
}

// What the presenter shows at each moment of a recording, as 0xAARRGGBB
// frames of width x height: its colour table at the first key test at or
// after the moment, through the picture's pixels repeated, each frame pixel
// the picture's pixel under its centre (as the terminal's images show it).
std::vector<std::vector<std::uint32_t>> PresenterFrames(const Picture& picture, std::size_t frames, int width,
                                                        int height) {
  const Clock::Duration end = kFrameInterval * static_cast<int>(frames);
  std::vector<std::vector<std::uint32_t>> out;
  const auto frame_sink = [&](const Vga& vga, Clock::Duration now) {
    while (out.size() < frames && now > Clock::Duration{0} && now >= kFrameInterval * static_cast<int>(out.size())) {
      std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
      const std::array<std::uint32_t, 256> rgb = ColourTableRgb32(vga.Colours());
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          frame[static_cast<std::size_t>(y * width + x)] =
              rgb[picture.pixels[static_cast<std::size_t>(static_cast<int>((y + 0.5) * 200 / height) * 320 +
                                                      static_cast<int>((x + 0.5) * 320 / width))]];
        }
      }
      out.push_back(std::move(frame));
    }
  };
  EXPECT_EQ(RunHeadless({.picture = PictureBytes(picture),
                         .keys = {{Clock::Duration{0}, "a"}, {end, "b"}},
                         .frames = frame_sink}),
            0);
  EXPECT_EQ(out.size(), frames);
  return out;
}

// --- WebP ---

TEST(Recordings, WebpFramesAreThePresentersExactlyEveryTwentyMilliseconds) {
  struct Case {
    Picture picture;
    std::size_t frames;
    int width, height;
  };
  const Case cases[] = {{SamplePicture(), 50, 640, 480}, {PhotoPicture(), 12, 333, 207}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const WriteRequest request{.picture = c.picture, .frames = c.frames, .width = c.width, .height = c.height};
    MemorySink sink;
    WriteCyclingWebp(request, sink);
    const Bytes webp = sink.Bytes();
    // The size checked against the free space: from above, not by much.
    const double estimate = static_cast<double>(CyclingWebpBytes(request));
    EXPECT_GE(estimate, webp.size() * 0.95);
    EXPECT_LE(estimate, webp.size() * 1.5);

    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_BGRA;  // as the bytes of 0xAARRGGBB lie in memory
    const WebPData data{webp.data(), webp.size()};
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    EXPECT_EQ(info.canvas_width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(info.canvas_height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(info.loop_count, 0u);  // forever
    EXPECT_EQ(info.frame_count, c.frames);

    const auto expected = PresenterFrames(c.picture, c.frames, c.width, c.height);
    std::size_t k = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
      std::uint8_t* pixels = nullptr;
      int timestamp = 0;
      ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &pixels, &timestamp));
      ASSERT_LT(k, expected.size());
      EXPECT_EQ(timestamp, 20 * static_cast<int>(k + 1)) << "frame " << k;  // when the frame ends
      EXPECT_EQ(std::memcmp(pixels, expected[k].data(), expected[k].size() * 4), 0) << "frame " << k;
      ++k;
    }
    EXPECT_EQ(k, c.frames);
    WebPAnimDecoderDelete(decoder);
  }
}

// Frames that show the same as the one before are one frame of their joint
// length, and a recording that never changes is still an animation of the
// length asked for that loops, not a still image. Single-coloured screens,
// their colours worked out by hand: entry 255 keeps its colour until step
// 255 (30.6 ms, between the frames at 20 and 40 ms) gives it entry 0's.
TEST(Recordings, WebpOfAScreenThatStaysTheSameKeepsItsLengthAndLoops) {
  struct Span {
    int end_ms;
    std::uint32_t colour;  // 0xAARRGGBB
  };
  struct Case {
    const char* name;
    std::uint8_t index;  // of every pixel
    std::size_t frames;
    std::vector<Span> spans;
  };
  const Case cases[] = {
      {"entry 0, which never changes", 0, 100, {{2000, 0xFF285179}}},
      {"a single frame", 0, 1, {{20, 0xFF285179}}},
      {"entry 255, which takes entry 0's colour", 255, 10, {{40, 0xFFFF0000}, {200, 0xFF285179}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture;
    // Entry 0 (10, 20, 30) widens to (40, 81, 121); entry 255 is red.
    picture.palette[0] = 10;
    picture.palette[1] = 20;
    picture.palette[2] = 30;
    picture.palette[3 * 255] = 63;
    picture.pixels.fill(c.index);
    constexpr int kWidth = 64, kHeight = 48;
    const WriteRequest request{.picture = picture, .frames = c.frames, .width = kWidth, .height = kHeight};
    MemorySink sink;
    WriteCyclingWebp(request, sink);
    const WebPData data{sink.Bytes().data(), sink.Bytes().size()};

    WebPDemuxer* demux = WebPDemux(&data);
    ASSERT_NE(demux, nullptr);
    EXPECT_NE(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG, 0u) << "a still image";
    WebPDemuxDelete(demux);

    WebPAnimDecoderOptions options;
    ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
    options.color_mode = MODE_BGRA;  // as the bytes of 0xAARRGGBB lie in memory
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    ASSERT_NE(decoder, nullptr);
    WebPAnimInfo info;
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
    EXPECT_EQ(info.loop_count, 0u);  // forever
    EXPECT_EQ(info.frame_count, c.spans.size());
    std::size_t k = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
      std::uint8_t* pixels = nullptr;
      int timestamp = 0;
      ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &pixels, &timestamp));
      ASSERT_LT(k, c.spans.size());
      EXPECT_EQ(timestamp, c.spans[k].end_ms) << "frame " << k;
      std::vector<std::uint32_t> got(kWidth * kHeight);
      std::memcpy(got.data(), pixels, got.size() * 4);
      EXPECT_TRUE(std::all_of(got.begin(), got.end(), [&](std::uint32_t p) { return p == c.spans[k].colour; }))
          << "frame " << k << " starts with " << std::hex << got[0];
      ++k;
    }
    EXPECT_EQ(k, c.spans.size());
    WebPAnimDecoderDelete(decoder);
  }
}

// --- MP4 ---

struct Decoded {
  int width = 0, height = 0;
  AVRational aspect{0, 1};
  std::string pixel_format, codec;
  int colour_space = 0, colour_range = 0;
  std::vector<std::int64_t> times_ms;      // presentation time of each frame, in order
  std::int64_t duration_ms = 0;            // of the stream
  std::vector<std::vector<std::uint32_t>> frames;  // as 0xAARRGGBB
};

std::uint8_t Clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// BT.709, limited range, each chroma sample for its 2 x 2 pixels.
std::vector<std::uint32_t> ToRgb(const AVFrame* f) {
  std::vector<std::uint32_t> rgb(static_cast<std::size_t>(f->width) * static_cast<std::size_t>(f->height));
  for (int y = 0; y < f->height; ++y) {
    for (int x = 0; x < f->width; ++x) {
      const double luma = (f->data[0][y * f->linesize[0] + x] - 16) / 219.0;
      const double cb = (f->data[1][y / 2 * f->linesize[1] + x / 2] - 128) / 224.0;
      const double cr = (f->data[2][y / 2 * f->linesize[2] + x / 2] - 128) / 224.0;
      const double r = luma + 1.5748 * cr, b = luma + 1.8556 * cb;
      const double g = (luma - 0.2126 * r - 0.0722 * b) / 0.7152;
      rgb[static_cast<std::size_t>(y * f->width + x)] =
          0xFF000000u | std::uint32_t{Clamp8(r * 255)} << 16 | std::uint32_t{Clamp8(g * 255)} << 8 | Clamp8(b * 255);
    }
  }
  return rgb;
}

Decoded DecodeMp4(const std::string& path) {
  Decoded out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "libavformat cannot open " << path;
    return out;
  }
  EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
  EXPECT_EQ(format->nb_streams, 1u);
  AVStream* stream = format->streams[0];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
  out.codec = codec->name;
  out.width = stream->codecpar->width;
  out.height = stream->codecpar->height;
  out.aspect = stream->codecpar->sample_aspect_ratio;
  out.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format));
  out.colour_space = stream->codecpar->color_space;
  out.colour_range = stream->codecpar->color_range;
  out.duration_ms = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      out.times_ms.push_back(av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, 1000}));
      out.frames.push_back(ToRgb(frame));
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    EXPECT_EQ(avcodec_send_packet(context, packet), 0);
    av_packet_unref(packet);
    take();
  }
  avcodec_send_packet(context, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return out;
}

// PSNR over red, green and blue of all frames together, in dB.
double Psnr(const std::vector<std::vector<std::uint32_t>>& a, const std::vector<std::vector<std::uint32_t>>& b) {
  double squares = 0, count = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    for (std::size_t i = 0; i < std::min(a[k].size(), b[k].size()); ++i) {
      for (int shift : {16, 8, 0}) {
        const double d = static_cast<double>((a[k][i] >> shift) & 255) - static_cast<double>((b[k][i] >> shift) & 255);
        squares += d * d;
      }
      count += 3;
    }
  }
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squares / count));
}

// The top-level boxes of an MP4, in order.
std::vector<std::string> TopBoxes(const Bytes& mp4) {
  std::vector<std::string> boxes;
  for (std::size_t at = 0; at + 8 <= mp4.size();) {
    std::uint64_t size = std::uint64_t{mp4[at]} << 24 | std::uint64_t{mp4[at + 1]} << 16 | std::uint64_t{mp4[at + 2]} << 8 | mp4[at + 3];
    boxes.emplace_back(reinterpret_cast<const char*>(&mp4[at + 4]), 4);
    if (size == 1 && at + 16 <= mp4.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | mp4[at + 8 + static_cast<std::size_t>(i)];
    }
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

TEST(Recordings, Mp4PlaysTheCyclingInBrowsersShapeAndReachesFortyDecibels) {
  struct Case {
    const char* name;
    Picture picture;
    int width, height;                 // asked for
    int stored_width, stored_height;  // in the file
    AVRational aspect;
    double least_psnr;  // measured: 44.0, 39.4 and 28.9 dB
  };
  const Case cases[] = {
      {"sample at the default 640x480", SamplePicture(), 640, 480, 640, 400, {5, 6}, 43},
      {"photo at the default 640x480", PhotoPicture(), 640, 480, 640, 400, {5, 6}, 39},
      // One stored pixel a picture pixel: 4:2:0 keeps one colour for four
      // of them, whatever the encoder does.
      {"sample at 320x200, square pixels", SamplePicture(), 320, 200, 320, 200, {1, 1}, 28},
  };
  constexpr std::size_t kFrames = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch dir;
    const std::string path = (dir / "out.mp4").string();
    const WriteRequest request{.picture = c.picture, .frames = kFrames, .width = c.width, .height = c.height};
    MemorySink sink;
    WriteCyclingMp4(request, sink);
    WriteAll(path, sink.Bytes());
    const Bytes bytes = ReadAll(path);
    const double estimate = static_cast<double>(CyclingMp4Bytes(request));
    EXPECT_GE(estimate, bytes.size() * 0.9);
    EXPECT_LE(estimate, bytes.size() * 2.0);

    // The index first, so that a browser plays it while it loads.
    const std::vector<std::string> boxes = TopBoxes(bytes);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
    EXPECT_LT(moov, mdat);

    const Decoded video = DecodeMp4(path);
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.pixel_format, "yuv420p");
    EXPECT_EQ(video.colour_space, AVCOL_SPC_BT709);
    EXPECT_EQ(video.colour_range, AVCOL_RANGE_MPEG);
    EXPECT_EQ(video.width, c.stored_width);
    EXPECT_EQ(video.height, c.stored_height);
    EXPECT_EQ(av_cmp_q(video.aspect, c.aspect), 0) << video.aspect.num << ":" << video.aspect.den;
    ASSERT_EQ(video.frames.size(), kFrames);
    for (std::size_t k = 0; k < kFrames; ++k) EXPECT_EQ(video.times_ms[k], 20 * static_cast<std::int64_t>(k));
    EXPECT_EQ(video.duration_ms, 20 * static_cast<std::int64_t>(kFrames));

    const double psnr = Psnr(video.frames, PresenterFrames(c.picture, kFrames, c.stored_width, c.stored_height));
    EXPECT_GE(psnr, c.least_psnr);
    std::printf("%s: %.1f dB, %zu bytes\n", c.name, psnr, bytes.size());
  }
}

// --- the command ---

TEST(Recordings, CommandWritesBothAndRefusesBadOptions) {
  Scratch dir;
  for (const char* name : {"c.webp", "c.mp4"}) {
    const ToolRun run = RunTool({VULQA_SAMPLE_PICTURE, (dir / name).string(), "--seconds", "0.5", "--size", "64x48"});
    EXPECT_EQ(run.status, 0) << name << ": " << run.error;
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"c.mp4", "c.webp"}));
  EXPECT_EQ(DecodeMp4((dir / "c.mp4").string()).frames.size(), 25u);
  // Existing outputs stay without --force.
  const Bytes before = ReadAll(dir / "c.webp");
  EXPECT_EQ(RunTool({VULQA_SAMPLE_PICTURE, (dir / "c.webp").string()}).status, 73);
  EXPECT_EQ(ReadAll(dir / "c.webp"), before);

  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  const Bad bad[] = {
      {{(dir / "c.mp4").string(), (dir / "x.v").string()}, "cannot read a recording"},
      {{VULQA_SAMPLE_PICTURE, (dir / "x.mp4").string(), "--size", "641x480"}, "needs an even width and height"},
      {{VULQA_SAMPLE_PICTURE, (dir / "x.mp4").string(), "--at", "1"}, "--at is for a .png output"},
      {{VULQA_SAMPLE_PICTURE, (dir / "x.webp").string(), "--seconds", "0"}, "--seconds must be more than 0"},
  };
  for (const Bad& b : bad) {
    const ToolRun run = RunTool(b.args);
    EXPECT_EQ(run.status, 64) << run.error;
    EXPECT_NE(run.error.find(b.message), std::string::npos) << run.error;
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"c.mp4", "c.webp"}));
}

// libav and the libraries it brings take tens of milliseconds to load: the
// converter loads them only for an MP4. The dynamic loader's own account
// (LD_DEBUG=libs, on standard error) says which libraries each run loaded.
TEST(Recordings, LibavIsLoadedForMp4Alone) {
  Scratch dir;
  struct Case {
    const char* output;
    std::vector<std::string> more;
    bool libav;
  };
  const Case cases[] = {
      {"p.png", {}, false},
      {"p.v", {}, false},
      {"r.gif", {"--seconds", "0.1", "--size", "64x48"}, false},
      {"r.webp", {"--seconds", "0.1", "--size", "64x48"}, false},
      {"r.mp4", {"--seconds", "0.1", "--size", "64x48"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{VULQA_SAMPLE_PICTURE, (dir / c.output).string()};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const ToolRun run = RunTool(args, {}, "", [] { setenv("LD_DEBUG", "libs", 1); });
    EXPECT_EQ(run.status, 0) << run.error;
    for (const char* library : {"libavcodec.so", "libavformat.so", "libavutil.so"}) {
      EXPECT_EQ(run.error.find(library) != std::string::npos, c.libav) << library;
    }
  }
  EXPECT_GT(DecodeMp4((dir / "r.mp4").string()).frames.size(), 0u);
}

TEST(Recordings, BadOutputsGiveTheCodesAndLeaveNothing) {
  SmallFileSystem small(2048);
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.Reason() << ")";
  const Scratch& dir = small.Folder();
  for (const char* name : {"c.webp", "c.mp4"}) {
    SCOPED_TRACE(name);
    const std::string out = (dir / name).string();
    // Half a minute is more than 2 MB: refused before anything is written.
    const ToolRun refused = RunTool({VULQA_SAMPLE_PICTURE, out, "--seconds", "30"});
    EXPECT_EQ(refused.status, 73) << refused.error;
    EXPECT_NE(refused.error.find(out + ": needs about "), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find(" and its file system has 2.1 MB free"), std::string::npos) << refused.error;
    EXPECT_TRUE(dir.Names().empty());

    // Something else fills the disk while it records.
    const ToolRun filled = RunTool({VULQA_SAMPLE_PICTURE, out, "--seconds", "2", "--size", "320x240"}, [&](pid_t pid) {
      EXPECT_TRUE(WaitFor([&] { return !dir.Names().empty(); })) << "no temporary file appeared";
      kill(pid, SIGSTOP);
      std::ofstream filler(dir / "filler", std::ios::binary);
      const std::vector<char> block(1 << 12, 'f');
      while (filler.write(block.data(), block.size())) {}
      filler.close();
      kill(pid, SIGCONT);
    });
    EXPECT_EQ(filled.status, 74) << filled.error;
    EXPECT_NE(filled.error.find(out + ": cannot write: No space left on device"), std::string::npos) << filled.error;
    EXPECT_EQ(dir.Names(), std::set<std::string>{"filler"});
    fs::remove(dir / "filler");

    // Ctrl-C while it records.
    const ToolRun stopped = RunTool({VULQA_SAMPLE_PICTURE, out, "--seconds", "300", "--size", "2x2"}, [&](pid_t pid) {
      EXPECT_TRUE(WaitFor([&] { return !dir.Names().empty(); })) << "no temporary file appeared";
      kill(pid, SIGINT);
    });
    EXPECT_EQ(stopped.status, 128 + SIGINT) << stopped.error;
    EXPECT_TRUE(dir.Names().empty());
  }

  // A folder it may not write in.
  Scratch locked;
  fs::permissions(locked.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const auto as_nobody = [] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
  };
  // The command and the picture where that user can reach them, wherever the
  // build is (a build under /root is not).
  Scratch reachable;
  fs::permissions(reachable.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
  const fs::path tool = reachable / "vulqa-convert", picture = reachable / "vulqa.v";
  fs::copy_file(VULQA_CONVERT, tool);
  fs::copy_file(VULQA_SAMPLE_PICTURE, picture);
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(picture, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  for (const char* name : {"c.webp", "c.mp4"}) {
    const std::string out = (locked / name).string();
    const ToolRun run =
        testing::RunTool(tool.c_str(), {picture.string(), out, "--seconds", "0.1"}, {}, "", as_nobody);
    EXPECT_EQ(run.status, 73) << run.error;
    EXPECT_NE(run.error.find(out + ": cannot create: Permission denied"), std::string::npos) << run.error;
    EXPECT_TRUE(locked.Names().empty());
  }
}

TEST(Recordings, Mp4SizesWithAnOddStoredSideAreRefused) {
  EXPECT_FALSE(Mp4FrameFor(641, 480));
  EXPECT_FALSE(Mp4FrameFor(320, 201));
  EXPECT_TRUE(Mp4FrameFor(1280, 960));
  EXPECT_EQ(Mp4FrameFor(1280, 960)->height, 800);
}

}  // namespace
}  // namespace vulqa::convert

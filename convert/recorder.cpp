#include "convert/recorder.h"

#include <gif_lib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "convert/failure.h"
#include "hosts/headless/run.h"
#include "presentation/presentation.h"

namespace vulqa::convert {

std::vector<Clock::Duration> FrameMoments(std::size_t frames) {
  std::vector<Clock::Duration> moments;
  for (std::size_t k = 0; k < frames; ++k) moments.push_back(kFrameInterval * static_cast<std::int64_t>(k));
  return moments;
}

void RecordCycling(const Picture& picture, const std::vector<Clock::Duration>& moments, const FrameCallback& frame,
                   const std::function<void(Clock::Duration)>& tick) {
  if (moments.empty()) return;
  // The progress bar hears of the machine time this often.
  constexpr Clock::Duration kTickInterval = std::chrono::milliseconds(100);
  std::string console;
  HeadlessPc pc({.picture = PictureBytes(picture), .console = [&console](std::string_view text) { console.append(text); }});
  Machine& machine = pc.Pc();
  Presentation presentation(machine);
  machine.Start(presentation.RunPresentation());
  // Up to the key wait, where the first key starts the cycling at machine time 0.
  Machine::Result result = machine.Run(Clock::Duration::zero());
  if (result.NeedsKey()) {
    machine.Press(KeyEvent{CharacterKey('a')});
    result = machine.Run(Clock::Duration::zero());
  }
  // Each moment's frame is the adapter at the first key test at or after it
  // (and after the key: a run stops at a key test at or past its end). The
  // machine stands at a key test; where that is already at or past the
  // moment, it is the one, and another run would take a step beyond it.
  for (std::size_t k = 0; k < moments.size() && !result.Ended(); ++k) {
    while (!result.Ended() && machine.MachineTime() < moments[k]) {
      result = machine.Run(std::min(kTickInterval, moments[k] - machine.Deadline()));
      if (tick) tick(machine.MachineTime());
    }
    if (!result.Ended()) frame(k, machine.Adapter());
  }
  if (!result.Ended()) return;
  std::string report = console;
  while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
  throw Failure(kIoError, "the presenter stopped before the recording was complete (exit code " +
                              std::to_string(result.exit_status) + (report.empty() ? ")" : "): " + report));
}

IndexedImage Snapshot(const Picture& picture, Clock::Duration at, int width, int height,
                      const std::function<void(double)>& progress) {
  IndexedImage image;
  const double total = static_cast<double>(at.count()) + 1;
  RecordCycling(
      picture, {at},
      [&](std::size_t, const Vga& vga) { image = IndexedFromScreen(vga.Colours(), vga.FrameBuffer(), width, height); },
      [&](Clock::Duration now) {
        if (progress) progress(static_cast<double>(now.count()) / total);
      });
  return image;
}

namespace {

struct GifOutput {
  Sink* sink = nullptr;
  std::vector<std::uint8_t>* capture = nullptr;  // also kept here while set
  std::exception_ptr failure;
};

int GifWrite(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<GifOutput*>(gif->UserData);
  if (out->failure) return 0;
  try {
    out->sink->Write(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length)));
    if (out->capture != nullptr) out->capture->insert(out->capture->end(), bytes, bytes + length);
  } catch (...) {
    out->failure = std::current_exception();  // giflib is C: the exception waits until it returns
    return 0;
  }
  return length;
}

struct GifCloser {
  void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};

std::vector<GifColorType> GifColours(const ColourTable& colours) {
  std::vector<GifColorType> out(256);
  const std::array<std::uint8_t, 768> rgb = ColourTableRgb24(colours);
  for (std::size_t e = 0; e < 256; ++e) out[e] = GifColorType{rgb[3 * e], rgb[3 * e + 1], rgb[3 * e + 2]};
  return out;
}

}  // namespace

std::uint64_t SnapshotPngBytes(int width, int height) {
  // The indices stored, one filter byte a row, the palette and the chunks.
  return std::uint64_t(width) * std::uint64_t(height) + std::uint64_t(height) + 2048;
}

std::uint64_t CyclingGifBytes(const WriteRequest& request) {
  const Picture& picture = request.picture;
  const std::size_t frames = request.frames;
  const int width = request.width, height = request.height;
  CountingSink count;
  GifOutput output{&count, nullptr, nullptr};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&output, GifWrite, &error));
  if (!gif) throw Failure(kIoError, std::string("cannot start the GIF: ") + GifErrorString(error));
  const std::vector<GifColorType> colours(256);
  std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, colours.data()), GifFreeMapObject);
  if (!map) throw std::bad_alloc();
  const std::vector<std::uint8_t> indices = ScaleIndices(picture.pixels, width, height);
  bool written = EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_OK &&
                 EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_OK;
  for (int y = 0; written && y < height; ++y) {
    written = EGifPutLine(gif.get(), const_cast<GifPixelType*>(indices.data()) + std::size_t(y) * std::size_t(width),
                          width) == GIF_OK;
  }
  if (!written) throw Failure(kIoError, std::string("cannot compress the GIF: ") + GifErrorString(gif->Error));
  EGifCloseFile(gif.release(), &error);
  // One still GIF: header and screen (13), the colour table (768), the image
  // (its descriptor and compressed pixels), the trailer (1). The recording
  // adds the loop extension (19) and, each frame, a control block (8), a
  // colour table of its own and the same image again.
  constexpr std::uint64_t kHeader = 13, kTable = 768, kTrailer = 1, kLoop = 19, kControl = 8;
  const std::uint64_t image = count.Count() - kHeader - kTable - kTrailer;
  return kHeader + kTable + kLoop + kTrailer + frames * (kControl + kTable + image);
}

void WriteCyclingGif(const WriteRequest& request, Sink& sink, const ProgressFn& progress) {
  const Picture& picture = request.picture;
  const std::size_t frames = request.frames;
  const int width = request.width, height = request.height;
  GifOutput output{&sink, nullptr, nullptr};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&output, GifWrite, &error));
  if (!gif) throw Failure(kIoError, std::string("cannot start the GIF: ") + GifErrorString(error));
  auto check = [&](int status) {
    if (output.failure) std::rethrow_exception(output.failure);
    if (status != GIF_OK) throw Failure(kIoError, std::string("cannot write the GIF: ") + GifErrorString(gif->Error));
  };
  EGifSetGifVersion(gif.get(), true);

  const std::vector<std::uint8_t> indices = ScaleIndices(picture.pixels, width, height);
  // The pixels are the same in every frame, so they are compressed once and
  // the compressed blocks repeated after each frame's colour table.
  std::vector<std::uint8_t> compressed;
  RecordCycling(picture, FrameMoments(frames), [&](std::size_t k, const Vga& vga) {
    std::vector<GifColorType> colours = GifColours(vga.Colours());
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, colours.data()),
                                                                     GifFreeMapObject);
    if (!map) throw std::bad_alloc();
    if (k == 0) {
      check(EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()));
      static const char kLoop[] = "NETSCAPE2.0";
      const GifByteType forever[3] = {1, 0, 0};
      check(EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE));
      check(EGifPutExtensionBlock(gif.get(), 11, kLoop));
      check(EGifPutExtensionBlock(gif.get(), 3, forever));
      check(EGifPutExtensionTrailer(gif.get()));
    }
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = kGifDelayCentiseconds;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const int length = static_cast<int>(EGifGCBToExtension(&control, extension));
    check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, length, extension));
    check(EGifPutImageDesc(gif.get(), 0, 0, width, height, false, map.get()));
    if (k == 0) {
      output.capture = &compressed;
      for (int y = 0; y < height; ++y) {
        check(EGifPutLine(gif.get(), const_cast<GifPixelType*>(indices.data()) + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width));
      }
      output.capture = nullptr;
    } else {
      // The blocks as captured, without their closing empty block.
      bool first = true;
      for (std::size_t at = 0; at < compressed.size() && compressed[at] != 0; at += compressed[at] + 1u) {
        check(first ? EGifPutCode(gif.get(), 8, &compressed[at]) : EGifPutCodeNext(gif.get(), &compressed[at]));
        first = false;
      }
      check(EGifPutCodeNext(gif.get(), nullptr));
    }
    if (progress) progress(static_cast<double>(k + 1) / static_cast<double>(frames));
  });
  GifFileType* raw = gif.release();
  const int status = EGifCloseFile(raw, &error);
  if (output.failure) std::rethrow_exception(output.failure);
  if (status != GIF_OK) throw Failure(kIoError, std::string("cannot finish the GIF: ") + GifErrorString(error));
}

std::string GifVersion() {
  return "giflib " + std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." + std::to_string(GIFLIB_RELEASE);
}

}  // namespace vulqa::convert

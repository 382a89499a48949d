// Frames of the sample's cycling as kitty graphics, written to standard
// output as fast as the terminal takes them, in one of the two ways the
// picture can go: the palette PNG (pixel data compressed once, a new palette
// each frame) or RGB compressed anew each frame (o=z). On standard error: the
// bytes a frame and our CPU time a frame. bench/terminal_graphics.sh plays
// both into kitty and measures kitty's CPU beside ours.
//
//   kitty_stream png|rgb WIDTH HEIGHT FRAMES
#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "hosts/terminal/kitty.h"
#include "machine/vga.h"
#include "hosts/write_all.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vulqa;
  if (argc != 5) {
    std::fprintf(stderr, "usage: kitty_stream png|rgb WIDTH HEIGHT FRAMES\n");
    return 64;
  }
  const std::string_view format = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[4]);
  Vga vga;
  std::FILE* file = std::fopen(VULQA_SAMPLE, "rb");
  if (file == nullptr) throw std::runtime_error("no sample picture at " VULQA_SAMPLE);
  std::array<std::uint8_t, 768> palette{};
  vga.SetMode(PictureMode);
  const bool ok = std::fread(palette.data(), 1, palette.size(), file) == palette.size() &&
                  std::fread(vga.FrameBufferForWriting().data(), 1, FrameBufferSize, file) == FrameBufferSize;
  std::fclose(file);
  if (!ok) throw std::runtime_error("short sample picture");
  vga.Out(DacWriteIndex, 0);
  for (std::uint8_t v : palette) vga.Out(DacData, v);

  std::unique_ptr<TerminalPicture> picture =
      MakeKittyPicture(format == "rgb" ? KittyFormat::kRgbZlib : KittyFormat::kPalettePng, KittyEscape::kKitty);
  // One cell of the image's size, so that the image is exactly width x height.
  picture->Resize(TerminalGeometry{1, 1, width, height});
  std::size_t bytes = 0;
  const double start = CpuSeconds();
  std::string out;
  for (int i = 0; i < frames; ++i) {
    // One frame of cycling: every entry from 1 up takes its neighbour's colour.
    const ColourTable before = vga.Colours();
    vga.Out(DacWriteIndex, 1);
    for (std::size_t e = 1; e < 256; ++e) {
      const Colour& c = before[e == 255 ? 1 : e + 1];
      vga.Out(DacData, c.red);
      vga.Out(DacData, c.green);
      vga.Out(DacData, c.blue);
    }
    out.clear();
    picture->Frame(vga, out);
    bytes += out.size();
    WriteAll(1, out);
  }
  const double cpu = CpuSeconds() - start;
  std::string remove;
  picture->Remove(remove);
  WriteAll(1, remove);
  std::fprintf(stderr, "%s %d x %d: %zu bytes a frame, %.3f ms of our CPU a frame\n", argv[1], width, height,
               bytes / static_cast<std::size_t>(frames), 1000 * cpu / frames);
  return 0;
}

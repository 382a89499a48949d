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

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/sample_vga.h"
#include "hosts/terminal/kitty.h"
#include "hosts/write_all.h"
#include "machine/vga.h"

namespace {

using vulqa::ColourTable;
using vulqa::ImagePlace;
using vulqa::TerminalGeometry;

// The way the PNG was measured against: the image as RGB, compressed anew
// every frame (o=z), under the same id and place as the program's.
class RgbKittyPicture final : public vulqa::ImagePicture {
 private:
  ImagePlace Place(const TerminalGeometry& geometry) const override {
    return vulqa::PlaceImage(geometry, geometry.rows, false);
  }
  void Build(std::vector<std::uint8_t> indices) override { indices_ = std::move(indices); }
  void Image(const ColourTable& colours, std::string& out) override {
    const std::array<std::uint8_t, 768> rgb = vulqa::ColourTableRgb24(colours);
    std::string raw(indices_.size() * 3, '\0');
    for (std::size_t i = 0; i < indices_.size(); ++i) std::memcpy(&raw[3 * i], &rgb[3u * indices_[i]], 3);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 1);
    packed.resize(size);
    std::string payload;
    vulqa::AppendBase64(packed, payload);
    vulqa::AppendKittyCommand("a=T,f=24,o=z,s=" + std::to_string(Placed().width) + ",v=" +
                                  std::to_string(Placed().height) + ",C=1,z=-1,X=" + std::to_string(Placed().x_offset) +
                                  ",Y=" + std::to_string(Placed().y_offset) + ",i=7031,p=1,q=2",
                              payload, out);
  }
  void Erase(std::string& out) override { out += "\x1b_Ga=d,d=I,i=7031,q=2\x1b\\"; }

  std::vector<std::uint8_t> indices_;
};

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
  bench::LoadSample(vga);

  std::unique_ptr<TerminalPicture> picture;
  if (format == "rgb") {
    picture = std::make_unique<RgbKittyPicture>();
  } else {
    picture = MakeKittyPicture(TerminalColours::kTrueColour);
  }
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

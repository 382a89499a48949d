// vulqa-convert's outputs from a picture: the palette PNG and the GIF of the
// cycling, for any picture bytes (palette bytes above 63 included).
//
// Properties: picture -> PNG -> picture gives the same bytes, palette bytes
// taken modulo 64 as the presenter shows them, with a warning exactly when
// some were above 63; the PNG holds all 256 entries as (v x 255 + 31) / 63.
// The GIF, decoded again with giflib, is width x height, loops, has one frame
// per 20 ms, each with a delay of 2 cs, the picture's indices scaled to the
// nearest pixel and a colour table of its own: the picture's colours after
// the cycling steps of a run up to that moment, by a model of the cycling
// written here (each step gives one entry the colour of the entry above it).
//
// Uses: the converter's codecs.h, picture.h, recorder.h; machine/machine.h
// for the length of a cycling step.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "convert/codecs.h"
#include "convert/picture.h"
#include "convert/recorder.h"
#include "fuzz/check.h"
#include "machine/machine.h"

namespace vulqa::fuzz {
namespace {

using namespace vulqa::convert;

constexpr int kMostFrames = 4, kMostSide = 64;

std::uint8_t Eight(std::uint8_t v6) { return static_cast<std::uint8_t>((v6 * 255 + 31) / 63); }

// The colour table after `steps` steps of the cycling. Step k of a sweep
// (k = 1..255) gives entry k the colour of entry k + 1 (entry 0 for 255),
// and the last step of a sweep gives entry 254 the colour entry 1 has then.
ColourTable Cycled(ColourTable table, long steps) {
  int entry = 1;
  for (long s = 0; s < steps; ++s) {
    table[static_cast<std::size_t>(entry)] = table[static_cast<std::size_t>((entry + 1) % 256)];
    if (entry == 255) {
      table[254] = table[1];
      entry = 1;
    } else {
      ++entry;
    }
  }
  return table;
}

struct Memory {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int ReadMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* m = static_cast<Memory*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(length), m->bytes.size() - m->at);
  std::memcpy(out, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<int>(n);
}

void CheckPngRoundTrip(const Picture& picture) {
  std::string warning;
  const IndexedImage indexed = IndexedFromPicture(picture, warning);
  const bool above63 = std::any_of(picture.palette.begin(), picture.palette.end(), [](std::uint8_t v) { return v > 63; });
  Check(warning.empty() != above63, "the warning about palette bytes above 63 is wrong");
  const std::vector<std::uint8_t> png = EncodePng(indexed);
  std::variant<IndexedImage, RgbaImage> back = DecodePng(png, "fuzz.png");
  const IndexedImage* image = std::get_if<IndexedImage>(&back);
  Check(image != nullptr, "the picture's PNG is not a palette PNG");
  Check(image->width == PictureWidth && image->height == PictureHeight, "the picture's PNG is not 320 x 200");
  Check(image->palette.size() == 256, "the picture's PNG has not 256 entries");
  for (std::size_t e = 0; e < 256; ++e) {
    const Rgb8 want{Eight(picture.palette[e * 3] & 63), Eight(picture.palette[e * 3 + 1] & 63),
                    Eight(picture.palette[e * 3 + 2] & 63)};
    Check(image->palette[e] == want, "a PNG palette entry is not (v x 255 + 31) / 63");
  }
  Picture expected = picture;
  for (std::uint8_t& v : expected.palette) v &= 63;
  Check(PictureBytes(PictureFromIndexed(*image, "fuzz.png")) == PictureBytes(expected),
        "picture -> PNG -> picture is not the same bytes");
}

void CheckGif(const Picture& picture, int frames, int width, int height) {
  MemorySink sink;
  WriteCyclingGif({.picture = picture, .frames = static_cast<std::size_t>(frames), .width = width, .height = height}, sink);
  const std::vector<std::uint8_t>& gif_bytes = sink.Bytes();
  Memory memory{gif_bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&memory, ReadMemory, &error);
  Check(gif != nullptr, "giflib cannot open the GIF");
  struct Close {
    GifFileType* gif;
    ~Close() { DGifCloseFile(gif, nullptr); }
  } close{gif};
  Check(DGifSlurp(gif) == GIF_OK, [&] { return std::string("giflib cannot read the GIF: ") + GifErrorString(gif->Error); });
  Check(gif->SWidth == width && gif->SHeight == height, "the GIF is not width x height");
  Check(gif->ImageCount == frames, "the GIF has not one frame per 20 ms");

  bool loops = false;
  for (int i = 0; i < gif->SavedImages[0].ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = gif->SavedImages[0].ExtensionBlocks[i];
    loops = loops || (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0);
  }
  Check(loops, "the GIF does not loop");

  // Each pixel shows the source pixel under its centre: (x + 1/2) of width.
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int sy = (2 * y + 1) * PictureHeight / (2 * height), sx = (2 * x + 1) * PictureWidth / (2 * width);
      scaled[static_cast<std::size_t>(y * width + x)] = picture.pixels[static_cast<std::size_t>(sy * PictureWidth + sx)];
    }
  }
  ColourTable start{};
  for (std::size_t e = 0; e < 256; ++e) {
    start[e] = Colour{static_cast<std::uint8_t>(picture.palette[e * 3] & 63), static_cast<std::uint8_t>(picture.palette[e * 3 + 1] & 63),
                      static_cast<std::uint8_t>(picture.palette[e * 3 + 2] & 63)};
  }
  const long step_us = std::chrono::duration_cast<std::chrono::microseconds>(Machine::kKeyTestInterval).count();
  for (int k = 0; k < frames; ++k) {
    const SavedImage& frame = gif->SavedImages[k];
    Check(frame.ImageDesc.Left == 0 && frame.ImageDesc.Top == 0 && frame.ImageDesc.Width == width &&
              frame.ImageDesc.Height == height && !frame.ImageDesc.Interlace,
          "a GIF frame is not the whole screen");
    GraphicsControlBlock control{};
    Check(DGifSavedExtensionToGCB(gif, k, &control) == GIF_OK && control.DelayTime == 2, "a GIF frame's delay is not 2 cs");
    Check(std::equal(scaled.begin(), scaled.end(), frame.RasterBits), "a GIF frame's pixels are not the picture's");
    const ColorMapObject* map = frame.ImageDesc.ColorMap;
    Check(map != nullptr && map->ColorCount == 256, "a GIF frame has no colour table of its own");
    // The frame is the screen at the first key test at or after k x 20 ms
    // (and after the first step): that many steps of the cycling.
    const long steps = k == 0 ? 1 : (k * 20'000L + step_us - 1) / step_us;
    const ColourTable want = Cycled(start, steps);
    for (std::size_t e = 0; e < 256; ++e) {
      const GifColorType& c = map->Colors[e];
      Check(c.Red == Eight(want[e].red) && c.Green == Eight(want[e].green) && c.Blue == Eight(want[e].blue),
            [&] { return "GIF frame " + std::to_string(k) + ": entry " + std::to_string(e) + " is not the cycling's colour"; });
    }
  }
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  Input input(data, size);
  const int frames = 1 + input.Upto(kMostFrames - 1);
  const int width = 1 + input.Upto(kMostSide - 1), height = 1 + input.Upto(kMostSide - 1);
  // The palette as given (zeros where the input ends), the pixels the rest of
  // the input repeated over the screen.
  convert::Picture picture;
  const std::string palette = input.Bytes(convert::kPaletteBytes);
  std::copy(palette.begin(), palette.end(), picture.palette.begin());
  const std::string pixels = input.Rest();
  for (std::size_t i = 0; i < picture.pixels.size() && !pixels.empty(); ++i) {
    picture.pixels[i] = static_cast<std::uint8_t>(pixels[i % pixels.size()]);
  }
  CheckPngRoundTrip(picture);
  CheckGif(picture, frames, width, height);
  return 0;
}

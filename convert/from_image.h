// Any image as a picture: fitted into 320 x 200 as the 4:3 screen shows it,
// resampled in linear light, quantized to the 253 colours that go round in
// the cycling, and those colours ordered so that neighbours are alike.
//
// The quantizing is in quantize.cpp (libimagequant); the rest, here in
// from_image.cpp, is also what the web page builds to make a photo into a
// picture with a quantizer of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "convert/codecs.h"
#include "convert/picture.h"

namespace vulqa::convert {

enum class Fit {
  kContain,  // the whole image, with black bars of index 0 where it does not reach
  kCover,    // the whole screen, the image cropped to fit
};

// The part of the source and the part of the screen it goes to, in pixels
// (the source part may have fractional edges).
struct Placement {
  double source_x = 0, source_y = 0, source_width = 0, source_height = 0;
  int x = 0, y = 0, width = 0, height = 0;
};
// Where a width x height image of square pixels goes on the screen, whose
// pixels are 1.2 times as tall as they are wide.
Placement Place(int width, int height, Fit fit);

// How much a decoder may shrink the image beforehand and still leave at least
// two source pixels for each picture pixel: 1, 2, 4 or 8.
int AllowedReduction(int width, int height, Fit fit);

// The picture's colours: entry 0 black (the bars, never cycled), entries 1
// and 255 unused (their colours are gone after the first sweep), the image's
// colours at 2..254.
inline constexpr int kFirstCycling = 2;
inline constexpr int kCyclingEntries = 253;

struct ImageOptions {
  Fit fit = Fit::kContain;
  bool dither = false;
};

Picture PictureFromImage(const RgbaImage& image, const ImageOptions& options);

// The image's placed part at the picture's resolution: placement.width x
// placement.height pixels of opaque 8-bit sRGB as RGBA, resampled with a
// Lanczos filter in linear light (transparent parts over black).
std::vector<std::uint8_t> FitPixels(const RgbaImage& image, const Placement& placement);

// The picture from the placed part quantized: `colours` (1 to 253) and the
// colour of each placed pixel, row by row. The colours go to entries 2..254
// in a smooth round; everything outside the placement is index 0.
Picture PictureFromColours(const Placement& placement, std::span<const std::uint8_t> indices,
                           std::span<const Rgb8> colours);

// "libimagequant 2.16.0", for --version.
std::string QuantizerVersion();

}  // namespace vulqa::convert

// Any image as a picture: fitted into 320 x 200 as the 4:3 screen shows it,
// resampled in linear light, quantized to the 253 colours that go round in
// the cycling, and those colours ordered so that neighbours are alike.
#pragma once

#include <string>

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

// "libimagequant 2.16.0", for --version.
std::string QuantizerVersion();

}  // namespace vulqa::convert

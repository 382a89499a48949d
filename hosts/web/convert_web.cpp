// The converter's own fitting and palette order for the page: a photo the
// browser decoded is placed and resampled here exactly as vulqa-convert does
// it, the page's quantizer reduces the placed pixels to at most 253 colours,
// and the picture is put together here again. A module of its own, loaded
// only when a photo is opened, so that the presenter's page stays as small.
//
// page.js calls the functions at the bottom and reads and writes the buffers
// they point to straight in memory.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "convert/from_image.h"

namespace {

using vulqa::convert::Placement;

vulqa::convert::RgbaImage g_image;      // the photo as the browser decoded it
Placement g_placement;                   // where it goes, set by vulqa_convert_fit
std::vector<std::uint8_t> g_fitted;      // its placed part, g_placement.width x g_placement.height RGBA
std::vector<std::uint8_t> g_indices;     // the quantizer's colour for each placed pixel
std::array<std::uint8_t, vulqa::convert::kCyclingEntries * 3> g_colours{};  // the quantizer's colours, RGB
std::array<std::uint8_t, 768 + 64000> g_picture{};  // the picture file made
std::array<std::int32_t, 4> g_place{};  // x, y, width, height, for the page

}  // namespace

extern "C" {

// Room for a width x height RGBA photo; the page writes its pixels there.
// 0 when the size is none a picture can be made of; (0, 0) lets it go.
EMSCRIPTEN_KEEPALIVE std::uint8_t* vulqa_convert_image(int width, int height) {
  g_image = {};
  if (width <= 0 || height <= 0) return nullptr;
  g_image.width = width;
  g_image.height = height;
  g_image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  return g_image.rgba.data();
}

// How much the browser may shrink a width x height photo before handing it
// over and still leave two of its pixels for each picture pixel.
EMSCRIPTEN_KEEPALIVE int vulqa_convert_reduction(int width, int height) {
  if (width <= 0 || height <= 0) return 1;
  return vulqa::convert::AllowedReduction(width, height, vulqa::convert::Fit::kContain);
}

// Places the photo on the screen and resamples it: the placed part's RGBA,
// whose size vulqa_convert_placement gives, or 0 when memory ran out. The
// photo itself is let go.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vulqa_convert_fit() {
  if (g_image.rgba.empty()) return nullptr;
  g_placement = vulqa::convert::Place(g_image.width, g_image.height, vulqa::convert::Fit::kContain);
  try {
    g_fitted = vulqa::convert::FitPixels(g_image, g_placement);
  } catch (const std::bad_alloc&) {
    g_image = {};
    return nullptr;
  }
  g_image = {};
  g_place = {g_placement.x, g_placement.y, g_placement.width, g_placement.height};
  g_indices.assign(static_cast<std::size_t>(g_placement.width) * static_cast<std::size_t>(g_placement.height), 0);
  return g_fitted.data();
}

EMSCRIPTEN_KEEPALIVE const std::int32_t* vulqa_convert_placement() { return g_place.data(); }

// Where the page writes the quantizer's result: a colour index for each placed
// pixel, and up to 253 colours as red, green, blue bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* vulqa_convert_indices() { return g_indices.data(); }
EMSCRIPTEN_KEEPALIVE std::uint8_t* vulqa_convert_colours() { return g_colours.data(); }

// The picture from the first `count` colours and the indices: its 64768
// bytes, or 0 when the quantizer's result does not fit the placement.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vulqa_convert_picture(int count) {
  if (count < 1 || count > vulqa::convert::kCyclingEntries || g_indices.empty()) return nullptr;
  if (std::any_of(g_indices.begin(), g_indices.end(), [count](std::uint8_t i) { return i >= count; })) return nullptr;
  std::vector<vulqa::convert::Rgb8> colours(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = {g_colours[i * 3], g_colours[i * 3 + 1], g_colours[i * 3 + 2]};
  const vulqa::convert::Picture picture = vulqa::convert::PictureFromColours(g_placement, g_indices, colours);
  std::memcpy(g_picture.data(), picture.palette.data(), picture.palette.size());
  std::memcpy(g_picture.data() + picture.palette.size(), picture.pixels.data(), picture.pixels.size());
  g_fitted = {};
  g_indices = {};
  return g_picture.data();
}

}  // extern "C"

// The quantizing of a photo's colours with libimagequant; the fitting and
// the palette order around it are from_image.cpp's, which the web page
// builds without this file (it quantizes in the page).
#include <libimagequant.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/failure.h"
#include "convert/from_image.h"

// libimagequant shares its work out to OpenMP threads when it is built with
// OpenMP (Debian's is). Declared weak: without OpenMP there is nothing to set.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace vulqa::convert {

namespace {

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};

}  // namespace

Picture PictureFromImage(const RgbaImage& image, const ImageOptions& options) {
  const Placement p = Place(image.width, image.height, options.fit);
  std::vector<std::uint8_t> rgba = FitPixels(image, p);

  // One thread for the quantizer. Its loops over at most 64000 pixels are
  // short, and between them OpenMP's idle threads spin: with a thread a core
  // they burned ten times the CPU of the whole conversion to save a few
  // milliseconds, and on a busy machine they cost wall time too. The
  // result is the same with any number of threads.
  if (omp_set_num_threads != nullptr) omp_set_num_threads(1);
  std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
  if (!attr) throw std::bad_alloc();
  liq_set_max_colors(attr.get(), kCyclingEntries);
  // The adapter keeps six bits of each component; the quantizer plans for that.
  liq_set_min_posterization(attr.get(), 2);
  std::unique_ptr<liq_image, LiqDeleter> liq_image(liq_image_create_rgba(attr.get(), rgba.data(), p.width, p.height, 0));
  if (!liq_image) throw std::bad_alloc();
  liq_result* raw_result = nullptr;
  if (liq_image_quantize(liq_image.get(), attr.get(), &raw_result) != LIQ_OK) {
    throw Failure(kBadData, "the image's colours could not be reduced");
  }
  std::unique_ptr<liq_result, LiqDeleter> result(raw_result);
  liq_set_dithering_level(result.get(), options.dither ? 1.0f : 0.0f);
  std::vector<std::uint8_t> indices(rgba.size() / 4);
  if (liq_write_remapped_image(result.get(), liq_image.get(), indices.data(), indices.size()) != LIQ_OK) {
    throw Failure(kBadData, "the image's colours could not be reduced");
  }
  const liq_palette* palette = liq_get_palette(result.get());
  std::vector<Rgb8> colours;
  for (unsigned i = 0; i < palette->count; ++i) colours.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
  return PictureFromColours(p, indices, colours);
}

std::string QuantizerVersion() {
  const int v = liq_version();
  return "libimagequant " + std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}

}  // namespace vulqa::convert

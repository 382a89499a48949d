// vulqa-convert's image readers and the fitting of a photo into a picture:
// PNG (palette or any other kind) and JPEG bytes, fitted with contain or cover,
// with or without dithering, as the tool does for IN.png or IN.jpg.
//
// Properties: each reader either gives an image of the size it says or refuses
// with the input's name and exit code 65, nothing else; a 320 x 200 palette
// PNG keeps every index, its palette as (c x 63 + 127) / 255; a fitted picture
// has black at entry 0 and nothing at entries 1 and 255, colours of six bits,
// the image's pixels only at the entries that cycle (2 to 254) and in one
// rectangle: the whole screen for cover, centred at the image's shape on the
// 4:3 screen for contain, black around it; an image of one colour stays that
// colour.
//
// Uses: the converter's codecs.h, from_image.h, picture.h, failure.h.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "convert/codecs.h"
#include "convert/failure.h"
#include "convert/from_image.h"
#include "convert/picture.h"
#include "fuzz/check.h"

namespace vulqa::fuzz {
namespace {

using namespace vulqa::convert;

const std::string kName = "fuzz.img";

// Sizes beyond these are refused here before decoding: the readers would
// take them, but a run would take seconds and the fuzzer learns nothing new.
constexpr std::uint64_t kMostPngPixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostJpegPixels = std::uint64_t{1} << 24;  // decoded at up to an eighth across and down

std::uint32_t BigEndian(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The size a PNG's header or a JPEG's frame header announces, 0 if none is found.
std::uint64_t AnnouncedPixels(std::span<const std::uint8_t> b) {
  if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P') return std::uint64_t{BigEndian(b, 16, 4)} * BigEndian(b, 20, 4);
  for (std::size_t at = 2; at + 9 < b.size();) {
    if (b[at] != 0xFF) return 0;
    const std::uint8_t marker = b[at + 1];
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return std::uint64_t{BigEndian(b, at + 5, 2)} * BigEndian(b, at + 7, 2);
    }
    at += 2 + BigEndian(b, at + 2, 2);
  }
  return 0;
}

void CheckRefusal(const Failure& failure) {
  Check(failure.Code() == kBadData, [&] { return "a reader refuses with " + std::to_string(failure.Code()) + ", not 65"; });
  Check(std::string(failure.what()).starts_with(kName + ": "), [&] { return "a refusal that does not name the file: " + std::string(failure.what()); });
}

std::uint8_t Six(std::uint8_t c8) { return static_cast<std::uint8_t>((c8 * 63 + 127) / 255); }

void CheckPalette(const Picture& picture) {
  for (std::uint8_t v : picture.palette) Check(v <= 63, "a palette byte above 63");
  for (std::size_t e : {0u, 1u, 255u}) {
    Check(picture.palette[e * 3] == 0 && picture.palette[e * 3 + 1] == 0 && picture.palette[e * 3 + 2] == 0,
          "entry 0, 1 or 255 is not black");
  }
}

// The image's part of a fitted picture: every pixel inside one rectangle at
// a cycling entry, black outside it. Returns the rectangle.
struct Box {
  int x = PictureWidth, y = PictureHeight, right = -1, bottom = -1;
};
Box ImageBox(const Picture& picture) {
  Box box;
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      if (picture.pixels[static_cast<std::size_t>(y * PictureWidth + x)] == 0) continue;
      box = Box{std::min(box.x, x), std::min(box.y, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
  }
  Check(box.right >= 0, "the image left no pixel on the screen");
  for (int y = 0; y < PictureHeight; ++y) {
    for (int x = 0; x < PictureWidth; ++x) {
      const std::uint8_t p = picture.pixels[static_cast<std::size_t>(y * PictureWidth + x)];
      const bool inside = x >= box.x && x <= box.right && y >= box.y && y <= box.bottom;
      Check(inside ? p >= 2 && p <= 254 : p == 0, "the image is not one rectangle of cycling entries on black");
    }
  }
  return box;
}

void CheckFitted(const RgbaImage& image, const ImageOptions& options) {
  const Picture picture = PictureFromImage(image, options);
  CheckPalette(picture);
  const Box box = ImageBox(picture);
  const int w = box.right - box.x + 1, h = box.bottom - box.y + 1;
  if (options.fit == Fit::kCover) {
    Check(w == PictureWidth && h == PictureHeight, "cover leaves black on the screen");
  } else {
    // Screen pixels are 1.2 times as tall as wide: the image's w : h is the picture's 6w : 5h.
    const double want_h = PictureWidth * 5.0 * image.height / (6.0 * image.width);
    const double want_w = PictureHeight * 6.0 * image.width / (5.0 * image.height);
    const bool across = w == PictureWidth && (std::abs(h - want_h) <= 1 || (h == 1 && want_h < 1));
    const bool down = h == PictureHeight && (std::abs(w - want_w) <= 1 || (w == 1 && want_w < 1));
    Check(across || down, [&] {
      return "contain puts a " + std::to_string(image.width) + " x " + std::to_string(image.height) + " image at " +
             std::to_string(w) + " x " + std::to_string(h);
    });
    Check(std::abs(2 * box.x - (PictureWidth - w)) <= 1 && std::abs(2 * box.y - (PictureHeight - h)) <= 1,
          "contain does not centre the image");
  }
  // One opaque colour everywhere: every pixel shows it, to the step of six bits.
  const std::uint8_t* first = image.rgba.data();
  bool one_colour = first[3] == 255;
  for (std::size_t i = 0; i < image.rgba.size() && one_colour; i += 4) one_colour = std::equal(first, first + 4, &image.rgba[i]);
  if (!one_colour) return;
  for (std::uint8_t p : picture.pixels) {
    if (p == 0) continue;
    for (int c = 0; c < 3; ++c) {
      const int got = picture.palette[std::size_t{p} * 3 + static_cast<std::size_t>(c)];
      Check(std::abs(got - Six(first[c])) <= 1, "an image of one colour comes out another");
    }
  }
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  if (size < 1) return 0;
  ImageOptions options;
  options.fit = data[0] & 1 ? Fit::kCover : Fit::kContain;
  options.dither = (data[0] & 2) != 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::uint64_t announced = AnnouncedPixels(bytes);
  const bool png = bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P';
  if (announced > (png ? kMostPngPixels : kMostJpegPixels)) return 0;

  // Each reader is given every input: one of them at most takes it.
  try {
    std::variant<IndexedImage, RgbaImage> image = DecodePng(bytes, kName);
    if (const auto* indexed = std::get_if<IndexedImage>(&image)) {
      Check(indexed->width > 0 && indexed->height > 0 &&
                indexed->indices.size() == std::size_t(indexed->width) * std::size_t(indexed->height),
            "a palette PNG of the wrong size");
      Check(indexed->palette.size() <= 256, "a palette PNG of more than 256 colours");
      if (indexed->width == PictureWidth && indexed->height == PictureHeight) {
        const Picture picture = PictureFromIndexed(*indexed, kName);
        Check(std::equal(indexed->indices.begin(), indexed->indices.end(), picture.pixels.begin()),
              "a 320 x 200 palette PNG does not keep its indices");
        for (std::size_t i = 0; i < 768; ++i) {
          const std::size_t e = i / 3;
          const std::uint8_t want = e < indexed->palette.size()
                                        ? Six(i % 3 == 0 ? indexed->palette[e].red : i % 3 == 1 ? indexed->palette[e].green : indexed->palette[e].blue)
                                        : 0;
          Check(picture.palette[i] == want, "a 320 x 200 palette PNG does not keep its palette");
        }
      } else {
        RgbaImage rgba{indexed->width, indexed->height, {}};
        for (std::uint8_t i : indexed->indices) {
          const Rgb8 c = i < indexed->palette.size() ? indexed->palette[i] : Rgb8{};
          rgba.rgba.insert(rgba.rgba.end(), {c.red, c.green, c.blue, 255});
        }
        CheckFitted(rgba, options);
      }
    } else {
      const RgbaImage& rgba = std::get<RgbaImage>(image);
      Check(rgba.width > 0 && rgba.height > 0 && rgba.rgba.size() == std::size_t(rgba.width) * std::size_t(rgba.height) * 4,
            "a PNG of the wrong size");
      CheckFitted(rgba, options);
    }
  } catch (const Failure& failure) {
    CheckRefusal(failure);
  }

  try {
    const RgbaImage image =
        DecodeJpeg(bytes, kName, [&](int w, int h) { return AllowedReduction(w, h, options.fit); });
    Check(image.width > 0 && image.height > 0 && image.rgba.size() == std::size_t(image.width) * std::size_t(image.height) * 4,
          "a JPEG of the wrong size");
    CheckFitted(image, options);
  } catch (const Failure& failure) {
    CheckRefusal(failure);
  }
  return 0;
}

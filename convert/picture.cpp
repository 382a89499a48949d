/*
 * Converts between the raw picture file, the Picture held in memory and an indexed image with
 * 8-bit colours. Reading a file or an image fills a Picture, with the size checked first and a
 * wrong one thrown as kBadData. Going out, a Picture becomes plain bytes again, or a colour table
 * that takes the same path as a live screen. Pixel indices pass through unchanged at 320 x 200;
 * only palette components are rescaled.
 */
#include "convert/picture.h"

#include <algorithm>

#include "convert/failure.h"

namespace vulqa::convert {

Picture PictureFromBytes(std::span<const std::uint8_t> bytes, const std::string& name, std::string& warning) {
  // Checked before any copy, since both copies below take fixed counts and would read past the end
  // of a shorter span.
  if (bytes.size() < kPictureBytes) {
    throw FileFailure(kBadData, name,
                      "too short for a picture: " + std::to_string(bytes.size()) + " bytes, a picture has " +
                          std::to_string(kPictureBytes) + " (768 of palette, 64000 of pixels)");
  }
  if (bytes.size() > kPictureBytes) {
    // The presenter never reads past the pixels; neither do we, but we say so.
    warning = name + ": longer than a picture; only its first " + std::to_string(kPictureBytes) + " bytes are used";
  }
  Picture picture;
  std::copy_n(bytes.begin(), kPaletteBytes, picture.palette.begin());
  std::copy_n(bytes.begin() + kPaletteBytes, kPixelBytes, picture.pixels.begin());
  return picture;
}

std::vector<std::uint8_t> PictureBytes(const Picture& picture) {
  std::vector<std::uint8_t> bytes(picture.palette.begin(), picture.palette.end());
  bytes.insert(bytes.end(), picture.pixels.begin(), picture.pixels.end());
  return bytes;
}

Picture PictureFromIndexed(const IndexedImage& image, const std::string& name) {
  if (image.width != PictureWidth || image.height != PictureHeight) {
    throw FileFailure(kBadData, name,
                      "the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                          "; a picture is 320 x 200 (a palette PNG keeps its indices only at that size; to fit it, "
                          "its colours reduced as a photo's, give --fit contain or --fit cover)");
  }
  Picture picture;
  // Entries the image's palette does not have stay black.
  for (std::size_t e = 0; e < std::min<std::size_t>(image.palette.size(), 256); ++e) {
    // Rounds 0..255 to 0..63: a component of 130 gives (130 * 63 + 127) / 255 = 32, and 255 gives
    // 63.
    picture.palette[e * 3 + 0] = Intensity6(image.palette[e].red);
    picture.palette[e * 3 + 1] = Intensity6(image.palette[e].green);
    picture.palette[e * 3 + 2] = Intensity6(image.palette[e].blue);
  }
  // The copy is bounded only by the source, so `indices` must hold no more than width * height =
  // 64000 entries.
  std::copy(image.indices.begin(), image.indices.end(), picture.pixels.begin());
  return picture;
}

IndexedImage IndexedFromPicture(const Picture& picture, std::string& warning) {
  ColourTable colours{};
  bool above63 = false;
  for (std::size_t e = 0; e < 256; ++e) {
    const std::uint8_t* c = &picture.palette[e * 3];
    // Tested on the raw byte, because after the mask below no value can exceed 63. A byte of 70
    // sets the flag and is stored as 70 & 0x3F = 6.
    above63 = above63 || c[0] > 63 || c[1] > 63 || c[2] > 63;
    colours[e] = Colour{static_cast<std::uint8_t>(c[0] & 0x3F), static_cast<std::uint8_t>(c[1] & 0x3F),
                        static_cast<std::uint8_t>(c[2] & 0x3F)};
  }
  if (above63) {
    warning = "palette bytes above 63 are written as the presenter shows them, modulo 64; "
              "converting back gives those values";
  }
  return IndexedFromScreen(colours, picture.pixels, PictureWidth, PictureHeight);
}

IndexedImage IndexedFromScreen(const ColourTable& colours, std::span<const std::uint8_t, kPixelBytes> pixels,
                               int width, int height) {
  IndexedImage image;
  image.width = width;
  image.height = height;
  // All 256 entries are kept, used by a pixel or not, so that entry numbers still match the
  // indices. `alpha` stays empty: every entry is opaque.
  image.palette.resize(256);
  const std::array<std::uint8_t, 768> rgb = ColourTableRgb24(colours);
  for (std::size_t e = 0; e < 256; ++e) image.palette[e] = Rgb8{rgb[3 * e], rgb[3 * e + 1], rgb[3 * e + 2]};
  image.indices = ScaleIndices(pixels, width, height);
  return image;
}

}  // namespace vulqa::convert

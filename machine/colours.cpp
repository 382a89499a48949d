#include "machine/colours.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vulqa {

std::array<std::uint32_t, 256> ColourTableRgb32(const ColourTable& colours) {
  static constexpr auto kLevel = [] {
    std::array<std::uint32_t, 64> level{};
    for (std::uint8_t v = 0; v < 64; ++v) level[v] = Intensity8(v);
    return level;
  }();
  std::array<std::uint32_t, 256> rgb{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const Colour& c = colours[i];
    rgb[i] = 0xFF000000u | kLevel[c.red & 63] << 16 | kLevel[c.green & 63] << 8 | kLevel[c.blue & 63];
  }
  return rgb;
}

std::array<std::uint8_t, 768> ColourTableRgb24(const ColourTable& colours) {
  const std::array<std::uint32_t, 256> rgb = ColourTableRgb32(colours);
  std::array<std::uint8_t, 768> bytes{};
  for (std::size_t e = 0; e < 256; ++e) {
    bytes[3 * e] = Red8(rgb[e]);
    bytes[3 * e + 1] = Green8(rgb[e]);
    bytes[3 * e + 2] = Blue8(rgb[e]);
  }
  return bytes;
}

void IndicesToRgb32(std::span<const std::uint8_t> indices, const std::array<std::uint32_t, 256>& rgb,
                    std::uint32_t* out) {
  const std::uint8_t* in = indices.data();
  const std::size_t n = indices.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight pixels at a time: each colour is loaded straight into a vector
  // register and four of them leave in one store. The look-ups are the cost;
  // single 4-byte stores would be the bottleneck otherwise.
  const auto load = [&rgb](std::uint64_t index) { return _mm_cvtsi32_si128(static_cast<int>(rgb[index & 0xFF])); };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in + i, sizeof w);
    const __m128i a = _mm_unpacklo_epi32(load(w), load(w >> 8));
    const __m128i b = _mm_unpacklo_epi32(load(w >> 16), load(w >> 24));
    const __m128i c = _mm_unpacklo_epi32(load(w >> 32), load(w >> 40));
    const __m128i d = _mm_unpacklo_epi32(load(w >> 48), load(w >> 56));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi64(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpacklo_epi64(c, d));
  }
#endif
  for (; i < n; ++i) out[i] = rgb[in[i]];
}

ScreenRect FitArea(int width, int height, int unit_width, int unit_height, int shape_width, int shape_height) {
  if (width <= 0 || height <= 0 || unit_width <= 0 || unit_height <= 0 || shape_width <= 0 || shape_height <= 0) {
    return {};
  }
  // Products of three ints: 128 bits hold them whatever the sizes.
  using Wide = __int128;
  const Wide w = width, h = height, uw = unit_width, uh = unit_height, sw = shape_width, sh = shape_height;
  const auto nearest = [](Wide num, Wide den) { return static_cast<int>((2 * num + den) / (2 * den)); };
  ScreenRect area;
  if (w * uw * sh >= h * uh * sw) {
    // As tall as it can be; the width follows from the shape, in units.
    area.height = height;
    area.width = nearest(h * uh * sw, uw * sh);
  } else {
    area.width = width;
    area.height = nearest(w * uw * sh, uh * sw);
  }
  area.width = std::min(area.width, width);
  area.height = std::min(area.height, height);
  area.x = (width - area.width) / 2;
  area.y = (height - area.height) / 2;
  return area;
}

}  // namespace vulqa

// The text screen's font: the 256 characters of code page 437, 8 pixels wide
// and 16 tall, a row a byte with the leftmost pixel in bit 7. Made at build
// time from GNU Unifont's glyphs (hosts/libretro/make_font.cpp).
#pragma once

#include <array>
#include <cstdint>

namespace vulqa {

inline constexpr int GlyphWidth = 8;
inline constexpr int GlyphHeight = 16;

extern const std::array<std::array<std::uint8_t, GlyphHeight>, 256> TextFont;

}  // namespace vulqa

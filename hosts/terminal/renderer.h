// A way of drawing the adapter in a terminal. The terminal host owns the
// terminal (its modes, size, keys and pacing) and hands each frame to its
// renderer, which turns the adapter's state into the bytes that bring the
// terminal from the last frame it sent to this one. Renderers sit side by
// side in this folder; the half-block cells (half_blocks.h) work everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/vga.h"

namespace vulqa {

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

enum class TerminalColours { kTrueColour, kPalette256 };

// 24-bit colour where COLORTERM announces it, else the 256-colour set.
inline TerminalColours ColoursFromEnvironment(const char* colorterm) {
  const std::string_view value = colorterm == nullptr ? "" : colorterm;
  return value == "truecolor" || value == "24bit" ? TerminalColours::kTrueColour : TerminalColours::kPalette256;
}

class TerminalRenderer {
 public:
  virtual ~TerminalRenderer() = default;

  // The terminal's size in cells. A new size draws everything anew.
  virtual void Resize(int columns, int rows) = 0;
  // What the terminal shows is unknown (it was suspended or cleared): the next
  // frame draws all of it.
  virtual void Invalidate() = 0;
  // Appends to `out` the bytes that bring the terminal to the adapter's
  // picture and its text: nothing when nothing changed, else one update
  // wrapped in the synchronized-output marks.
  virtual void Frame(const Vga& vga, std::string& out) = 0;
  // Appends the bytes that leave the terminal with default colours, the
  // cursor shown at (column, row), and that row cleared from there on.
  virtual void Park(int column, int row, std::string& out) = 0;
  // The terminal's rows, as last resized.
  virtual int Rows() const = 0;
};

}  // namespace vulqa

// The picture as one sixel image, for terminals with sixel graphics (xterm as
// a VT340, foot, mlterm, WezTerm, Konsole, Windows Terminal).
//
// Sixel's colour registers are a palette too: the picture's bands, enlarged
// to the pixel size it shows at, are encoded once, and each frame is that
// same data behind the register definitions of the moment.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "hosts/terminal/picture.h"
#include "machine/vga.h"

namespace vulqa {

// Where the sixel image stands: centred on the whole terminal, as every
// picture, unless that reaches the last row, where an image scrolls the
// screen; then as large as fits above it, as near the centre as it may go.
// The image begins on the cell's corner, and the offsets within the cell
// are columns and rows left undrawn.
ImagePlace SixelPlace(const TerminalGeometry& geometry);
// Register definitions "#n;2;r;g;b" (percent) for every entry `used` marks.
void AppendSixelRegisters(const ColourTable& colours, const std::array<bool, 256>& used, std::string& out);

std::unique_ptr<TerminalPicture> MakeSixelPicture();

}  // namespace vulqa

// The picture as one sixel image, for terminals with sixel graphics (xterm as
// a VT340, foot, mlterm, WezTerm, Konsole, Windows Terminal).
//
// Sixel's colour registers are a palette too: the picture's bands, enlarged
// to the pixel size it shows at, are encoded once, and each frame is that
// same data behind the register definitions of the moment.
#pragma once

#include <memory>

#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/picture.h"

namespace vulqa {

// The image stands centred on the whole terminal, as every picture, unless
// that reaches the last row, where an image scrolls the screen; then as large
// as fits above it, as near the centre as it may go. It begins on the cell's
// corner, and the offsets within the cell are columns and rows left undrawn.
//
// As parsing it is the terminal's work, and takes far longer than reading
// it, frames are spaced by their size (LastFrameNeeds).
std::unique_ptr<TerminalPicture> MakeSixelPicture(TerminalColours colours);

}  // namespace vulqa

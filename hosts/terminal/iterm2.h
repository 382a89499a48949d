// The picture as one image through iTerm2's inline-image escape: the palette
// PNG kitty is sent too (hosts/terminal/kitty.h), as a file iTerm2 shows at
// the cursor, at the very pixel size of its place.
#pragma once

#include <memory>

#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/picture.h"

namespace vulqa {

std::unique_ptr<TerminalPicture> MakeIterm2Picture(TerminalColours colours);

}  // namespace vulqa

// How a host was asked for, apart from the rest of the host contract so that
// a host's lower parts (the window's choice of video driver) can take it
// without the machine's headers.
#pragma once

namespace vulqa {

// By its name in VULQA_DISPLAY (any way that shows the screen may serve), or
// as the automatic choice (which may be pickier about what counts: the window
// takes only a desktop's own video driver then).
enum class HostRequest { kByName, kAutomatic };

}  // namespace vulqa

// SDL's window (WindowHost) is a module of its own, vulqa-sdl-window.so,
// which the program loads the first time that window is wanted. Every other
// start (the terminal, no screen, --help, Xlib's own window) goes without
// SDL2 and the forty-odd libraries it needs, which the dynamic loader would
// otherwise find, map and relocate before main on every start.
//
// The module holds only SDL's window; the rest of the program's code it
// takes from the program that loads it (which exports its symbols for it),
// so that there is one of everything: one set of handlers on the X
// connection, one set of signals, one terminal put back.
#pragma once

#include "hosts/host.h"
#include "hosts/host_request.h"

namespace vulqa {

// Opens SDL's window, or says why it cannot open (the caller puts "cannot
// open a window: " before the words).
using OpenSdlWindowFunction = HostOpened (*)(const HostStart& start, HostRequest request);

// The module's one symbol, a variable of that type: its name is C's, for
// dlsym, while its type stays C++'s own (same compiler, same libstdc++).
inline constexpr char kSdlWindowEntry[] = "vulqa_open_sdl_window";

}  // namespace vulqa

extern "C" {
extern const vulqa::OpenSdlWindowFunction vulqa_open_sdl_window;
}

// The window's connection to the X server, where SDL opens the window on X11.
//
// Xlib's own handlers end the program from anywhere, with a page of text and
// exit code 1: for any protocol error, and for a lost connection. An error
// about a window that is no longer there (ours as it closes, or another
// client's that went away while we sent it something, such as the answer to
// a drag passing over ours) is a race every X client meets on a busy
// desktop, not a failure: it is ignored. Errors about our own window, once
// another client destroyed it, are noted for the host, which ends the program
// (it cannot end from inside Xlib). A lost connection ends the program with
// one line of ours and exit code 1.
#pragma once

namespace vulqa {

// Installs the handlers on the libX11 that SDL uses, once it is loaded:
// called before SDL's video starts (when SDL links libX11, so that no moment
// of the connection goes without them) and after (when SDL loads it itself).
// Other protocol errors go on to the handler that was there before.
void GuardX11Connection();

// The window whose BadWindow and BadDrawable errors mean that it is gone (0:
// none); watching another one, or the same again, forgets what was noted.
void WatchX11Window(unsigned long window);
// Whether an error about the watched window came since it was watched.
bool X11WindowGone();

// Puts an UnmapNotify for `window` at the head of `display`'s event queue
// (a Display*): SDL hides a window before it destroys it and waits, with no
// bound, for the server to report it unmapped, which the server never does
// for a window that is destroyed already.
void ReportUnmapped(void* display, unsigned long window);

// What a run whose window another program destroyed ends with (exit code 1),
// on either window.
inline constexpr char kWindowGone[] = "the window is gone: another program destroyed it";

// The line a lost X connection writes before the program ends with 1.
inline constexpr char kX11ConnectionLost[] = "vulqa: the connection to the X server was lost\n";

}  // namespace vulqa

// What the window's keyboard events mean to the PC: the same key words the
// terminal's keyboard gives, the break key, and the one key the window keeps
// for itself (Alt+Enter, full screen), from SDL's events or from X's own.
#pragma once

#include <SDL2/SDL_events.h>

#include <vector>

#include "machine/keyboard.h"

namespace vulqa {

// Appends the keys `event` means to `out`: none for events that are no key
// (key releases, modifiers alone, a printable key whose character comes in its
// own text event), one for a key, one per character of a text event. True for
// the window's own key, Alt+Enter (full screen), which gives the PC no key.
//
// Printable characters come from text events, so that Shift, Caps Lock and the
// keyboard layout are applied as the desktop applies them; every other key
// comes from its key event. With Ctrl held no text event comes, so Ctrl with a
// letter gives its control code here.
bool MapWindowKey(const SDL_Event& event, std::vector<KeyEvent>& out);

// The same for a key press as X reports it: its keysym as XLookupString gives
// it (Shift, Caps Lock, Num Lock and the layout's group applied) and the
// modifiers held (the event's state). X has no text events: the character a
// printable key types comes from its keysym here.
bool MapXKey(unsigned long keysym, unsigned state, std::vector<KeyEvent>& out);

}  // namespace vulqa

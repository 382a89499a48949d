// What the window's keyboard events mean to the PC: the same key words the
// terminal's keyboard gives, the break key, and the one key the window keeps
// for itself (Alt+Enter, full screen).
#pragma once

#include <SDL2/SDL_events.h>

#include <vector>

#include "machine/keyboard.h"

namespace vulqa {

struct WindowKey {
  enum class Kind { kWord, kBreak, kToggleFullScreen };
  Kind kind = Kind::kWord;
  KeyWord word = 0;
  friend bool operator==(const WindowKey&, const WindowKey&) = default;
};

// Appends what `event` means to `out`: nothing for events that are no key
// (key releases, modifiers alone, a printable key whose character comes in its
// own text event), one entry for a key, one per character of a text event.
//
// Printable characters come from text events, so that Shift, Caps Lock and the
// keyboard layout are applied as the desktop applies them; every other key
// comes from its key event. With Ctrl held no text event comes, so Ctrl with a
// letter gives its control code here.
void MapWindowKey(const SDL_Event& event, std::vector<WindowKey>& out);

}  // namespace vulqa

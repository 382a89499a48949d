// The keys of the window and of the libretro core: any X keysym and modifier
// state, any SDL key event (key code, scan code, modifiers) and text event
// (its bytes whatever they are, ended or not), any libretro key code,
// character and modifiers, down or up.
//
// Properties: a key gives at most one PC key, a text at most one a byte;
// only the break key has the zero word, and nothing but Ctrl with C or
// Pause (or Break, or libretro's character 03h) is the break key; a key
// going up gives nothing; a window's own key (Alt+Enter) gives no PC key.
//
// Uses: hosts/window/keys.h (MapXKey, MapWindowKey), hosts/libretro/keys.h
// (MapRetroKey), machine/keyboard.h.
#include <SDL.h>
#include <X11/keysym.h>
#include <libretro.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "hosts/libretro/keys.h"
#include "hosts/window/keys.h"
#include "machine/keyboard.h"

namespace vulqa::fuzz {
namespace {

using Events = std::vector<KeyEvent>;

void CheckWords(const Events& events, bool may_break, const char* host) {
  for (const KeyEvent& e : events) {
    Check(e.is_break ? e.word == 0 : e.word != 0, [&] { return std::string(host) + ": a key with the break key's zero word, or a break with another"; });
    Check(!e.is_break || may_break, [&] { return std::string(host) + ": the break key from a key that is not Ctrl+C or Ctrl+Break"; });
  }
}

std::uint32_t Long(Input& input) { return input.Word() | std::uint32_t{input.Word()} << 16; }

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  Input input(data, size);
  while (input.Left() > 0) {
    Events events;
    switch (input.Upto(3)) {
      case 0: {
        // X: a keysym of any value, small ones (Latin-1, the function keys) more often.
        const unsigned long keysym = input.Byte() & 1 ? Long(input) : input.Word();
        const unsigned state = input.Word();
        const bool ctrl = (state & 1u << 2) != 0;  // X.h's ControlMask
        const bool own = MapXKey(keysym, state, events);
        Check(events.size() <= 1, "X: one key gives more than one PC key");
        Check(!own || events.empty(), "X: the window's own key gives a PC key too");
        const bool letter_c = keysym == XK_c || keysym == XK_C;
        CheckWords(events, ctrl && (letter_c || keysym == XK_Pause || keysym == XK_Break), "X");
        break;
      }
      case 1: {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = static_cast<SDL_Keycode>(input.Byte() & 1 ? Long(input) : input.Word());
        event.key.keysym.scancode = static_cast<SDL_Scancode>(input.Upto(SDL_NUM_SCANCODES));
        event.key.keysym.mod = input.Word();
        const bool ctrl = (event.key.keysym.mod & KMOD_CTRL) != 0;
        const bool own = MapWindowKey(event, events);
        Check(events.size() <= 1, "SDL: one key gives more than one PC key");
        Check(!own || events.empty(), "SDL: the window's own key gives a PC key too");
        const bool pause = event.key.keysym.sym == SDLK_PAUSE || event.key.keysym.scancode == SDL_SCANCODE_PAUSE;
        CheckWords(events, ctrl && (event.key.keysym.sym == SDLK_c || pause), "SDL");
        break;
      }
      case 2: {
        // A text event's bytes fill its buffer, with or without an end.
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        const std::string text = input.Bytes(SDL_TEXTINPUTEVENT_TEXT_SIZE);
        std::memcpy(event.text.text, text.data(), text.size());
        MapWindowKey(event, events);
        const std::size_t length = strnlen(event.text.text, SDL_TEXTINPUTEVENT_TEXT_SIZE);
        Check(events.size() <= length, "SDL: a text gives more keys than it has bytes");
        CheckWords(events, std::memchr(event.text.text, 0x03, length) != nullptr, "SDL text");
        break;
      }
      case 3: {
        const bool down = (input.Byte() & 1) != 0;
        const unsigned keycode = input.Word() % (RETROK_LAST + 2);
        const std::uint32_t character = input.Byte() & 1 ? Long(input) : input.Byte();
        const std::uint16_t modifiers = input.Word();
        MapRetroKey(down, keycode, character, modifiers, events);
        Check(down || events.empty(), "libretro: a key going up gives a PC key");
        Check(events.size() <= 1, "libretro: one key gives more than one PC key");
        const bool ctrl = (modifiers & RETROKMOD_CTRL) != 0;
        CheckWords(events,
                   keycode == RETROK_BREAK || (ctrl && (keycode == RETROK_PAUSE || keycode == RETROK_c)) ||
                       character == 0x03,
                   "libretro");
        break;
      }
    }
  }
  return 0;
}

// The window's keyboard events against the key words the PC gets for them.
#include "hosts/window/keys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vulqa {
namespace {

SDL_Event KeyDown(SDL_Keycode sym, Uint16 mod = KMOD_NONE, SDL_Scancode code = SDL_SCANCODE_UNKNOWN) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  event.key.keysym.scancode = code != SDL_SCANCODE_UNKNOWN ? code : SDL_GetScancodeFromKey(sym);
  return event;
}

SDL_Event Text(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::strncpy(event.text.text, text, sizeof event.text.text - 1);
  return event;
}

// What an event means: the keys the PC gets, and whether it was the window's own key.
struct Meaning {
  std::vector<KeyEvent> keys;
  bool full_screen = false;
  friend bool operator==(const Meaning&, const Meaning&) = default;
};

Meaning Map(const SDL_Event& event) {
  Meaning meaning;
  meaning.full_screen = MapWindowKey(event, meaning.keys);
  return meaning;
}

KeyEvent W(KeyWord word) { return {word}; }
const KeyEvent kBreak = KeyEvent::Break();
const Meaning kFullScreen{{}, true};

struct Case {
  const char* what;
  SDL_Event event;
  Meaning expected;
};

TEST(WindowKeys, EventsGiveTheTerminalKeyboardsWords) {
  const Case cases[] = {
      // Characters come from text events, with Shift and the layout already applied.
      {"letter", Text("a"), {{W(0x1E61)}}},
      {"shifted letter", Text("A"), {{W(0x1E41)}}},
      {"digit", Text("7"), {{W(0x0837)}}},
      {"shifted digit", Text("!"), {{W(0x0221)}}},
      {"space", Text(" "), {{W(0x3920)}}},
      {"a letter beyond ASCII is its code page 437 character", Text("\xC3\xA4"), {{W(0x0084)}}},
      {"a letter code page 437 lacks is a question mark", Text("\xE2\x82\xAC"), {{W(0x353F)}}},
      {"two characters at once (an input method)", Text("ok"), {{W(0x186F), W(0x256B)}}},
      // ...so their key events give nothing, or a key press would give two words.
      {"printable key", KeyDown(SDLK_a), {}},
      {"printable key with Shift", KeyDown(SDLK_1, KMOD_LSHIFT), {}},
      {"space key", KeyDown(SDLK_SPACE), {}},
      {"keypad digit with Num Lock", KeyDown(SDLK_KP_4, KMOD_NUM), {}},
      // Keys that type no character.
      {"Enter", KeyDown(SDLK_RETURN), {{W(0x1C0D)}}},
      {"keypad Enter", KeyDown(SDLK_KP_ENTER), {{W(0x1C0D)}}},
      {"Esc", KeyDown(SDLK_ESCAPE), {{W(0x011B)}}},
      {"Backspace", KeyDown(SDLK_BACKSPACE), {{W(0x0E08)}}},
      {"Tab", KeyDown(SDLK_TAB), {{W(0x0F09)}}},
      {"Shift+Tab", KeyDown(SDLK_TAB, KMOD_RSHIFT), {{W(0x0F00)}}},
      {"Up", KeyDown(SDLK_UP), {{W(0x4800)}}},
      {"Down", KeyDown(SDLK_DOWN), {{W(0x5000)}}},
      {"Left", KeyDown(SDLK_LEFT), {{W(0x4B00)}}},
      {"Right", KeyDown(SDLK_RIGHT), {{W(0x4D00)}}},
      {"Home", KeyDown(SDLK_HOME), {{W(0x4700)}}},
      {"End", KeyDown(SDLK_END), {{W(0x4F00)}}},
      {"PgUp", KeyDown(SDLK_PAGEUP), {{W(0x4900)}}},
      {"PgDn", KeyDown(SDLK_PAGEDOWN), {{W(0x5100)}}},
      {"Ins", KeyDown(SDLK_INSERT), {{W(0x5200)}}},
      {"Del", KeyDown(SDLK_DELETE), {{W(0x5300)}}},
      {"F1", KeyDown(SDLK_F1), {{W(0x3B00)}}},
      {"F5", KeyDown(SDLK_F5), {{W(0x3F00)}}},
      {"F10", KeyDown(SDLK_F10), {{W(0x4400)}}},
      {"F11", KeyDown(SDLK_F11), {{W(0x8500)}}},
      {"F12", KeyDown(SDLK_F12), {{W(0x8600)}}},
      {"keypad 8 without Num Lock is Up", KeyDown(SDLK_KP_8), {{W(0x4800)}}},
      {"keypad . without Num Lock is Del", KeyDown(SDLK_KP_PERIOD), {{W(0x5300)}}},
      {"Ctrl+A is its control code", KeyDown(SDLK_a, KMOD_LCTRL), {{W(0x1E01)}}},
      {"Ctrl+Z", KeyDown(SDLK_z, KMOD_RCTRL), {{W(0x2C1A)}}},
      // Modifiers alone and keys the PC keyboard lacks are no key.
      {"Shift alone", KeyDown(SDLK_LSHIFT, KMOD_LSHIFT), {}},
      {"Ctrl alone", KeyDown(SDLK_LCTRL, KMOD_LCTRL), {}},
      {"Alt alone", KeyDown(SDLK_LALT, KMOD_LALT), {}},
      {"AltGr alone", KeyDown(SDLK_MODE, KMOD_MODE), {}},
      {"Super alone", KeyDown(SDLK_LGUI, KMOD_LGUI), {}},
      {"Caps Lock", KeyDown(SDLK_CAPSLOCK), {}},
      {"Pause without Ctrl", KeyDown(SDLK_PAUSE), {}},
      {"a media key", KeyDown(SDLK_AUDIONEXT), {}},
      // The break key, and the window's own key.
      {"Ctrl+C", KeyDown(SDLK_c, KMOD_LCTRL), {{kBreak}}},
      {"Ctrl+C with Caps Lock", KeyDown(SDLK_c, KMOD_RCTRL | KMOD_CAPS), {{kBreak}}},
      {"Ctrl+Break", KeyDown(SDLK_PAUSE, KMOD_LCTRL), {{kBreak}}},
      {"Alt+Enter", KeyDown(SDLK_RETURN, KMOD_LALT), kFullScreen},
      {"Alt+keypad Enter", KeyDown(SDLK_KP_ENTER, KMOD_RALT), kFullScreen},
  };
  for (const Case& c : cases) EXPECT_EQ(Map(c.event), c.expected) << c.what;
}

TEST(WindowKeys, ReleasesAndOtherEventsAreNoKey) {
  SDL_Event up = KeyDown(SDLK_RETURN);
  up.type = SDL_KEYUP;
  up.key.state = SDL_RELEASED;
  EXPECT_EQ(Map(up), Meaning{});
  SDL_Event editing{};
  editing.type = SDL_TEXTEDITING;  // an input method's unfinished text
  std::strcpy(editing.edit.text, "k");
  EXPECT_EQ(Map(editing), Meaning{});
  SDL_Event quit{};
  quit.type = SDL_QUIT;  // closing the window is the host's business, not a key
  EXPECT_EQ(Map(quit), Meaning{});
}

}  // namespace
}  // namespace vulqa

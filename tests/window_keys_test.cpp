// The window's keyboard events against the key words the PC gets for them.
#include "hosts/window/keys.h"

#include <gtest/gtest.h>
// After GoogleTest: X's headers are macros only here, but the same order as elsewhere.
#include <X11/X.h>
#include <X11/keysym.h>

#include <cstring>
#include <string>
#include <vector>

namespace vulqa {
namespace {

// Builds the event by hand, so the modifiers live in event.key.keysym.mod alone and SDL's own
// keyboard state is not touched: the Ctrl and Alt cases pass only if the mapping reads them from
// the event. The scancode is looked up from the keycode unless a caller names one, which keeps the
// two in agreement as they are for a real press.
SDL_Event KeyDown(SDL_Keycode sym, Uint16 mod = KMOD_NONE, SDL_Scancode code = SDL_SCANCODE_UNKNOWN) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = sym;
  event.key.keysym.mod = mod;
  event.key.keysym.scancode = code != SDL_SCANCODE_UNKNOWN ? code : SDL_GetScancodeFromKey(sym);
  return event;
}

// Carries typed text as SDL does, in UTF-8: "\xC3\xA4" is one character of two bytes, so a mapping
// that went byte by byte would give two words for it.
SDL_Event Text(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  // The text is copied into the event's own fixed array, so the event does not depend on the
  // caller's string. After a short text strncpy fills the rest of the count with NULs, which ends
  // the string; a text longer than the count would be cut, possibly inside a character.
  std::strncpy(event.text.text, text, sizeof event.text.text - 1);
  return event;
}

// What an event means: the keys the PC gets, and whether it was the window's own key.
struct Meaning {
  // Compared in order, so a missing, extra or swapped word fails a case.
  std::vector<KeyEvent> keys;
  bool full_screen = false;
  // GoogleTest's EXPECT_EQ needs this; it compares both fields, so the right keys with the wrong
  // full-screen answer still fail.
  friend bool operator==(const Meaning&, const Meaning&) = default;
};

// Joins the two results of MapWindowKey, the returned flag and the words put in its output vector,
// into one value. Each call starts from an empty Meaning, so no words carry over from one event to
// the next.
Meaning Map(const SDL_Event& event) {
  Meaning meaning;
  meaning.full_screen = MapWindowKey(event, meaning.keys);
  return meaning;
}

// A key word has the character in its low byte and the key in its high byte: 0x1E61 is character
// 0x61 ("a") on key 0x1E, and Ctrl+A, 0x1E01, is character 1 on the same key. Keys that type
// nothing, such as Up (0x4800), have a low byte of 0.
KeyEvent W(KeyWord word) { return {word}; }
const KeyEvent kBreak = KeyEvent::Break();
// The key list is empty on purpose: Alt+Enter must not also reach the PC as Enter, 0x1C0D.
const Meaning kFullScreen{{}, true};

struct Case {
  const char* what;
  SDL_Event event;
  Meaning expected;
};

// Each row is one event on its own, and an expected {} means no keys and no full screen. Some
// words break a pattern the others suggest: F1 to F10 run from 0x3B00 to 0x4400, but F11 is 0x8500
// and not 0x4500, and Ctrl+C is the break key where other Ctrl letters give their control code.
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
  // EXPECT_EQ lets the loop go on after a failure, so one run shows all the failing rows; the
  // row's name is needed because GoogleTest can print a Meaning only as raw bytes.
  for (const Case& c : cases) EXPECT_EQ(Map(c.event), c.expected) << c.what;
}

TEST(WindowKeys, ReleasesAndOtherEventsAreNoKey) {
  // Enter is used because its press does give a word, 0x1C0D. The release keeps the same keycode,
  // so only its type and state tell it apart; taking it for a press would enter each line twice.
  SDL_Event up = KeyDown(SDLK_RETURN);
  up.type = SDL_KEYUP;
  up.key.state = SDL_RELEASED;
  EXPECT_EQ(Map(up), Meaning{});
  SDL_Event editing{};
  editing.type = SDL_TEXTEDITING;  // an input method's unfinished text
  // The same letter in a finished text event gives 0x256B, so this fails if unfinished text is
  // typed before the input method settles on it.
  std::strcpy(editing.edit.text, "k");
  EXPECT_EQ(Map(editing), Meaning{});
  SDL_Event quit{};
  quit.type = SDL_QUIT;  // closing the window is the host's business, not a key
  EXPECT_EQ(Map(quit), Meaning{});
}

// X's key presses, as XLookupString names them (Shift, Caps Lock, Num Lock and
// the layout applied) with the modifiers held: the same words as SDL's
// events give, the character of a printable key from its keysym.
TEST(WindowKeys, XKeyPressesGiveTheSameWords) {
  // The keysym already has Shift and the locks applied, so a row must give a pair X could send:
  // Shift with the letter a is XK_A and ShiftMask. In these rows Mod1Mask stands for Alt, Mod2Mask
  // for Num Lock and Mod4Mask for Super.
  struct XCase {
    const char* what;
    unsigned long keysym;
    unsigned state;
    Meaning expected;
  };
  // Unlike SDL, X has no separate text event here, so a printable press must give its word itself:
  // XK_a gives 0x1E61 where SDLK_a gives nothing. Keysyms from 0x01000000 up hold a Unicode code
  // point in the lower bits: 0x010000E9 is U+00E9, character 0x82 in code page 437.
  const XCase cases[] = {
      {"letter", XK_a, 0, {{W(0x1E61)}}},
      {"shifted letter", XK_A, ShiftMask, {{W(0x1E41)}}},
      {"letter with Caps Lock", XK_A, LockMask, {{W(0x1E41)}}},
      {"digit", XK_7, 0, {{W(0x0837)}}},
      {"shifted digit", XK_exclam, ShiftMask, {{W(0x0221)}}},
      {"space", XK_space, 0, {{W(0x3920)}}},
      {"a Latin-1 letter is its code page 437 character", XK_adiaeresis, 0, {{W(0x0084)}}},
      {"a character by its code point", 0x010000E9, 0, {{W(0x0082)}}},
      {"a character code page 437 lacks is a question mark", 0x010020AC, 0, {{W(0x353F)}}},
      {"so is the euro by its old name", XK_EuroSign, 0, {{W(0x353F)}}},
      {"a character beyond the first 64K by its code point", 0x0101F600, 0, {{W(0x353F)}}},
      {"a keysym of no character", XK_Menu, 0, {}},
      {"Alt with a letter types it", XK_a, Mod1Mask, {{W(0x1E61)}}},
      {"keypad digit with Num Lock", XK_KP_4, Mod2Mask, {{W(0x0534)}}},
      {"keypad plus", XK_KP_Add, 0, {{W(0x0D2B)}}},
      {"keypad slash", XK_KP_Divide, 0, {{W(0x352F)}}},
      {"Enter", XK_Return, 0, {{W(0x1C0D)}}},
      {"keypad Enter", XK_KP_Enter, 0, {{W(0x1C0D)}}},
      {"Esc", XK_Escape, 0, {{W(0x011B)}}},
      {"Backspace", XK_BackSpace, 0, {{W(0x0E08)}}},
      {"Tab", XK_Tab, 0, {{W(0x0F09)}}},
      {"Shift+Tab", XK_ISO_Left_Tab, ShiftMask, {{W(0x0F00)}}},
      {"Shift+Tab where the layout keeps the name Tab", XK_Tab, ShiftMask, {{W(0x0F00)}}},
      {"Up", XK_Up, 0, {{W(0x4800)}}},
      {"Down", XK_Down, 0, {{W(0x5000)}}},
      {"Left", XK_Left, 0, {{W(0x4B00)}}},
      {"Right", XK_Right, 0, {{W(0x4D00)}}},
      {"Home", XK_Home, 0, {{W(0x4700)}}},
      {"End", XK_End, 0, {{W(0x4F00)}}},
      {"PgUp", XK_Prior, 0, {{W(0x4900)}}},
      {"PgDn", XK_Next, 0, {{W(0x5100)}}},
      {"Ins", XK_Insert, 0, {{W(0x5200)}}},
      {"Del", XK_Delete, 0, {{W(0x5300)}}},
      {"F1", XK_F1, 0, {{W(0x3B00)}}},
      {"F5", XK_F5, 0, {{W(0x3F00)}}},
      {"F10", XK_F10, 0, {{W(0x4400)}}},
      {"F11", XK_F11, 0, {{W(0x8500)}}},
      {"F12", XK_F12, 0, {{W(0x8600)}}},
      {"keypad 8 without Num Lock is Up", XK_KP_Up, 0, {{W(0x4800)}}},
      {"keypad 9 without Num Lock is PgUp", XK_KP_Prior, 0, {{W(0x4900)}}},
      {"keypad . without Num Lock is Del", XK_KP_Delete, 0, {{W(0x5300)}}},
      {"Ctrl+A is its control code", XK_a, ControlMask, {{W(0x1E01)}}},
      {"Ctrl+Z", XK_z, ControlMask, {{W(0x2C1A)}}},
      {"Ctrl+Shift+Z", XK_Z, ControlMask | ShiftMask, {{W(0x2C1A)}}},
      {"Ctrl with a bracket types nothing", XK_bracketleft, ControlMask, {}},
      {"Ctrl+2 types nothing (X makes it NUL)", XK_2, ControlMask, {}},
      {"Ctrl+1 types its digit", XK_1, ControlMask, {{W(0x0231)}}},
      {"Shift alone", XK_Shift_L, ShiftMask, {}},
      {"Ctrl alone", XK_Control_L, ControlMask, {}},
      {"Alt alone", XK_Alt_L, Mod1Mask, {}},
      {"AltGr alone", XK_ISO_Level3_Shift, 0, {}},
      {"Super alone", XK_Super_L, Mod4Mask, {}},
      {"Caps Lock", XK_Caps_Lock, 0, {}},
      {"Pause without Ctrl", XK_Pause, 0, {}},
      {"a media key", 0x1008FF17 /* XF86AudioNext */, 0, {}},
      {"Ctrl+C", XK_c, ControlMask, {{kBreak}}},
      {"Ctrl+C with Caps Lock", XK_C, ControlMask | LockMask, {{kBreak}}},
      {"Ctrl+Break, as X names Ctrl+Pause", XK_Break, ControlMask, {{kBreak}}},
      {"Ctrl+Pause", XK_Pause, ControlMask, {{kBreak}}},
      {"Alt+Enter", XK_Return, Mod1Mask, kFullScreen},
      {"Alt+keypad Enter", XK_KP_Enter, Mod1Mask, kFullScreen},
  };
  for (const XCase& c : cases) {
    // Made anew for each row, since MapXKey writes into the vector it is given and words left from
    // an earlier row would spoil the comparison.
    Meaning meaning;
    meaning.full_screen = MapXKey(c.keysym, c.state, meaning.keys);
    EXPECT_EQ(meaning, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vulqa

#include "hosts/window/keys.h"

#include <X11/keysym.h>

#include <cstring>
#include <string>
#include <string_view>

namespace vulqa {

namespace {

void Word(std::vector<KeyEvent>& out, KeyWord word) { out.push_back({word}); }

// The keys that make no character of their own (or one the PC gives with a
// scan code of its key), as SDL and X name them, and the word each gives.
// `keypad`: SDL names the keypad's keys the same with Num Lock on and off,
// and they are cursor keys only with it off (on, they type their digit,
// which comes as text); X names them apart, and its name here is the one
// Num Lock off gives. SDLK_UNKNOWN: a name only X has.
struct KeyRow {
  SDL_Keycode sdl;
  unsigned long x;
  std::uint8_t character;  // with scan 0: the character's own key
  std::uint8_t scan;       // else the extended key
  bool keypad = false;
};
constexpr KeyRow kKeys[] = {
    {SDLK_RETURN, XK_Return, '\r', 0},
    {SDLK_KP_ENTER, XK_KP_Enter, '\r', 0},
    {SDLK_ESCAPE, XK_Escape, 0x1B, 0},
    {SDLK_BACKSPACE, XK_BackSpace, 0x08, 0},
    {SDLK_TAB, XK_Tab, '\t', 0},  // with Shift, extended (below)
    {SDLK_UNKNOWN, XK_ISO_Left_Tab, 0, scan::kTab},  // Shift+Tab, as most X layouts name it
    {SDLK_UP, XK_Up, 0, scan::kUp},
    {SDLK_DOWN, XK_Down, 0, scan::kDown},
    {SDLK_LEFT, XK_Left, 0, scan::kLeft},
    {SDLK_RIGHT, XK_Right, 0, scan::kRight},
    {SDLK_HOME, XK_Home, 0, scan::kHome},
    {SDLK_END, XK_End, 0, scan::kEnd},
    {SDLK_PAGEUP, XK_Page_Up, 0, scan::kPageUp},
    {SDLK_PAGEDOWN, XK_Page_Down, 0, scan::kPageDown},
    {SDLK_INSERT, XK_Insert, 0, scan::kInsert},
    {SDLK_DELETE, XK_Delete, 0, scan::kDelete},
    {SDLK_F1, XK_F1, 0, scan::kF1},
    {SDLK_F2, XK_F2, 0, scan::kF1 + 1},
    {SDLK_F3, XK_F3, 0, scan::kF1 + 2},
    {SDLK_F4, XK_F4, 0, scan::kF1 + 3},
    {SDLK_F5, XK_F5, 0, scan::kF1 + 4},
    {SDLK_F6, XK_F6, 0, scan::kF1 + 5},
    {SDLK_F7, XK_F7, 0, scan::kF1 + 6},
    {SDLK_F8, XK_F8, 0, scan::kF1 + 7},
    {SDLK_F9, XK_F9, 0, scan::kF1 + 8},
    {SDLK_F10, XK_F10, 0, scan::kF10},
    {SDLK_F11, XK_F11, 0, scan::kF11},
    {SDLK_F12, XK_F12, 0, scan::kF12},
    {SDLK_KP_7, XK_KP_Home, 0, scan::kHome, true},
    {SDLK_KP_8, XK_KP_Up, 0, scan::kUp, true},
    {SDLK_KP_9, XK_KP_Page_Up, 0, scan::kPageUp, true},
    {SDLK_KP_4, XK_KP_Left, 0, scan::kLeft, true},
    {SDLK_KP_6, XK_KP_Right, 0, scan::kRight, true},
    {SDLK_KP_1, XK_KP_End, 0, scan::kEnd, true},
    {SDLK_KP_2, XK_KP_Down, 0, scan::kDown, true},
    {SDLK_KP_3, XK_KP_Page_Down, 0, scan::kPageDown, true},
    {SDLK_KP_0, XK_KP_Insert, 0, scan::kInsert, true},
    {SDLK_KP_PERIOD, XK_KP_Delete, 0, scan::kDelete, true},
};

// The row's word; Shift+Tab is the extended Tab.
void RowKey(const KeyRow& row, bool shift, std::vector<KeyEvent>& out) {
  if (row.scan != 0) {
    Word(out, ExtendedKey(row.scan));
  } else if (row.character == '\t' && shift) {
    Word(out, ExtendedKey(scan::kTab));
  } else {
    Word(out, CharacterKey(row.character));
  }
}

// The keys both toolkits share, once the key's name is in lower case where
// it is a letter: true for the window's own key. `letter` is the key's
// letter (its layout's), 0 for none; `row` its row of kKeys, if any.
bool Press(bool ctrl, bool alt, bool shift, bool enter, bool pause, char letter, const KeyRow* row,
           std::vector<KeyEvent>& out) {
  if (alt && enter) return true;
  // Ctrl+Break: the desktop reports the Pause key with Ctrl held (or a key of its own).
  if ((ctrl && pause) || (ctrl && !alt && letter == 'c')) {
    out.push_back(KeyEvent::Break());
    return false;
  }
  if (row != nullptr) {
    RowKey(*row, shift, out);
    return false;
  }
  // Ctrl with a letter: the letter's control code, as the BIOS gives it. The
  // letter is the one the layout puts on the key.
  if (ctrl && !alt && letter != 0) Word(out, CharacterKey(static_cast<std::uint8_t>(letter - 'a' + 1)));
  return false;
}

// True for the window's own key.
bool KeyDown(const SDL_Keysym& key, std::vector<KeyEvent>& out) {
  const bool num_lock = (key.mod & KMOD_NUM) != 0;
  const KeyRow* row = nullptr;
  for (const KeyRow& r : kKeys) {
    if (r.sdl != SDLK_UNKNOWN && r.sdl == key.sym && !(r.keypad && num_lock)) row = &r;
  }
  const char letter = key.sym >= SDLK_a && key.sym <= SDLK_z ? static_cast<char>(key.sym) : 0;
  // Everything else either types a character (its text event follows) or is
  // no key of the PC keyboard: modifiers, Caps Lock, media keys.
  return Press((key.mod & KMOD_CTRL) != 0, (key.mod & KMOD_ALT) != 0, (key.mod & KMOD_SHIFT) != 0,
               key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER,
               key.sym == SDLK_PAUSE || key.scancode == SDL_SCANCODE_PAUSE, letter, row, out);
}

// The character a keysym types, as UTF-8 (empty for none): Latin-1's keysyms
// are their own code points, X gives every other character as 0x01000000
// plus its code point, the keypad's characters have names of their own, and
// of the older names for characters beyond Latin-1 only the euro's is still
// common (code page 437 has no other of theirs but a few Greek letters).
std::string KeysymText(unsigned long keysym) {
  unsigned long code = 0;
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
    code = '0' + (keysym - XK_KP_0);
  } else if (keysym >= XK_KP_Multiply && keysym <= XK_KP_Divide) {
    code = "*+,-./"[keysym - XK_KP_Multiply];
  } else if (keysym == XK_EuroSign) {  // an old name that layouts still give
    code = 0x20AC;
  } else if (keysym == XK_KP_Space || keysym == XK_KP_Equal) {
    code = keysym == XK_KP_Space ? ' ' : '=';
  } else if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
    code = keysym;
  } else if (keysym >= 0x010000A0 && keysym <= 0x0110FFFF) {
    code = keysym - 0x01000000;
  } else {
    return {};
  }
  std::string text;
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
  return text;
}

}  // namespace

bool MapWindowKey(const SDL_Event& event, std::vector<KeyEvent>& out) {
  switch (event.type) {
    case SDL_KEYDOWN:
      return KeyDown(event.key.keysym, out);
    case SDL_TEXTINPUT:
      KeysFromUtf8(std::string_view(event.text.text, strnlen(event.text.text, SDL_TEXTINPUTEVENT_TEXT_SIZE)), out);
      return false;
    default:
      return false;
  }
}

bool MapXKey(unsigned long keysym, unsigned state, std::vector<KeyEvent>& out) {
  // X's modifier bits (X.h): Shift, Control, and Mod1, where every desktop puts Alt.
  constexpr unsigned kShift = 1u << 0, kControl = 1u << 2, kAlt = 1u << 3;
  const bool ctrl = (state & kControl) != 0, alt = (state & kAlt) != 0;
  const KeyRow* row = nullptr;
  for (const KeyRow& r : kKeys) {
    if (r.x == keysym) row = &r;
  }
  // X gives a letter's keysym with Shift and Caps Lock applied; its key is the same.
  char letter = 0;
  if (keysym >= XK_a && keysym <= XK_z) letter = static_cast<char>(keysym);
  if (keysym >= XK_A && keysym <= XK_Z) letter = static_cast<char>(keysym - XK_A + 'a');
  const std::size_t before = out.size();
  const bool own = Press(ctrl, alt, (state & kShift) != 0, keysym == XK_Return || keysym == XK_KP_Enter,
                         keysym == XK_Pause || keysym == XK_Break, letter, row, out);
  // The character the key types, where it gave no key above. With Ctrl held,
  // X makes these characters control codes (XLookupString's rule), which
  // type nothing: @ to ~, space, 2 to 8 and /.
  const bool control_code =
      ctrl && ((keysym >= '@' && keysym <= '~') || keysym == ' ' || (keysym >= '2' && keysym <= '8') || keysym == '/');
  if (!own && row == nullptr && out.size() == before && !control_code) {
    KeysFromUtf8(KeysymText(keysym), out);
  }
  return own;
}

}  // namespace vulqa

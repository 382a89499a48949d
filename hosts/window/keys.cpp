#include "hosts/window/keys.h"

#include <cstring>
#include <string_view>

namespace vulqa {

namespace {

void Word(std::vector<KeyEvent>& out, KeyWord word) { out.push_back({word}); }

// The extended key of a key that makes no character, 0 for none.
std::uint8_t ExtendedScan(SDL_Keycode sym, bool num_lock) {
  switch (sym) {
    case SDLK_UP: return scan::kUp;
    case SDLK_DOWN: return scan::kDown;
    case SDLK_LEFT: return scan::kLeft;
    case SDLK_RIGHT: return scan::kRight;
    case SDLK_HOME: return scan::kHome;
    case SDLK_END: return scan::kEnd;
    case SDLK_PAGEUP: return scan::kPageUp;
    case SDLK_PAGEDOWN: return scan::kPageDown;
    case SDLK_INSERT: return scan::kInsert;
    case SDLK_DELETE: return scan::kDelete;
    case SDLK_F11: return scan::kF11;
    case SDLK_F12: return scan::kF12;
    default: break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F10) return static_cast<std::uint8_t>(scan::kF1 + (sym - SDLK_F1));
  // The keypad's digits are cursor keys while Num Lock is off (with it on they
  // type their digit, which comes as text).
  if (!num_lock) {
    switch (sym) {
      case SDLK_KP_7: return scan::kHome;
      case SDLK_KP_8: return scan::kUp;
      case SDLK_KP_9: return scan::kPageUp;
      case SDLK_KP_4: return scan::kLeft;
      case SDLK_KP_6: return scan::kRight;
      case SDLK_KP_1: return scan::kEnd;
      case SDLK_KP_2: return scan::kDown;
      case SDLK_KP_3: return scan::kPageDown;
      case SDLK_KP_0: return scan::kInsert;
      case SDLK_KP_PERIOD: return scan::kDelete;
      default: break;
    }
  }
  return 0;
}

// True for the window's own key.
bool KeyDown(const SDL_Keysym& key, std::vector<KeyEvent>& out) {
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  const bool alt = (key.mod & KMOD_ALT) != 0;
  const bool shift = (key.mod & KMOD_SHIFT) != 0;
  const SDL_Keycode sym = key.sym;

  if (alt && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)) {
    return true;
  }
  // Ctrl+Break: the desktop reports the Pause key with Ctrl held (or a key of its own).
  if ((ctrl && (sym == SDLK_PAUSE || key.scancode == SDL_SCANCODE_PAUSE)) ||
      (ctrl && !alt && sym == SDLK_c)) {
    out.push_back(KeyEvent::Break());
    return false;
  }

  switch (sym) {
    case SDLK_RETURN: case SDLK_KP_ENTER: Word(out, CharacterKey('\r')); return false;
    case SDLK_ESCAPE: Word(out, CharacterKey(0x1B)); return false;
    case SDLK_BACKSPACE: Word(out, CharacterKey(0x08)); return false;
    case SDLK_TAB: Word(out, shift ? ExtendedKey(scan::kTab) : CharacterKey('\t')); return false;  // Shift+Tab is extended
    default: break;
  }
  if (const std::uint8_t scan_code = ExtendedScan(sym, (key.mod & KMOD_NUM) != 0); scan_code != 0) {
    Word(out, ExtendedKey(scan_code));
    return false;
  }
  // Ctrl with a letter: the letter's control code, as the BIOS gives it. The
  // letter is the one the layout puts on the key.
  if (ctrl && !alt && sym >= SDLK_a && sym <= SDLK_z) {
    Word(out, CharacterKey(static_cast<std::uint8_t>(sym - SDLK_a + 1)));
  }
  // Everything else either types a character (its text event follows) or is
  // no key of the PC keyboard: modifiers, Caps Lock, media keys.
  return false;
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

}  // namespace vulqa

#include "hosts/window/keys.h"

#include <cstring>
#include <string_view>

namespace vulqa {

namespace {

void Word(std::vector<WindowKey>& out, KeyWord word) { out.push_back({WindowKey::Kind::kWord, word}); }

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

void KeyDown(const SDL_Keysym& key, std::vector<WindowKey>& out) {
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  const bool alt = (key.mod & KMOD_ALT) != 0;
  const bool shift = (key.mod & KMOD_SHIFT) != 0;
  const SDL_Keycode sym = key.sym;

  if (alt && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)) {
    out.push_back({WindowKey::Kind::kToggleFullScreen, 0});
    return;
  }
  // Ctrl+Break: the desktop reports the Pause key with Ctrl held (or a key of its own).
  if ((ctrl && (sym == SDLK_PAUSE || key.scancode == SDL_SCANCODE_PAUSE)) ||
      (ctrl && !alt && sym == SDLK_c)) {
    out.push_back({WindowKey::Kind::kBreak, 0});
    return;
  }

  switch (sym) {
    case SDLK_RETURN: case SDLK_KP_ENTER: return Word(out, CharacterKey('\r'));
    case SDLK_ESCAPE: return Word(out, CharacterKey(0x1B));
    case SDLK_BACKSPACE: return Word(out, CharacterKey(0x08));
    case SDLK_TAB: return Word(out, shift ? ExtendedKey(scan::kTab) : CharacterKey('\t'));  // Shift+Tab is extended
    default: break;
  }
  if (const std::uint8_t scan_code = ExtendedScan(sym, (key.mod & KMOD_NUM) != 0); scan_code != 0) {
    return Word(out, ExtendedKey(scan_code));
  }
  // Ctrl with a letter: the letter's control code, as the BIOS gives it. The
  // letter is the one the layout puts on the key.
  if (ctrl && !alt && sym >= SDLK_a && sym <= SDLK_z) {
    return Word(out, CharacterKey(static_cast<std::uint8_t>(sym - SDLK_a + 1)));
  }
  // Everything else either types a character (its text event follows) or is
  // no key of the PC keyboard: modifiers, Caps Lock, media keys.
}

void TextInput(const char* text, std::vector<WindowKey>& out) {
  // The terminal's decoder turns UTF-8 into the same words a terminal gives;
  // a text event never holds control characters or escape sequences.
  KeyDecoder decoder;
  std::vector<KeyDecoder::Event> events;
  decoder.Feed(std::string_view(text, strnlen(text, SDL_TEXTINPUTEVENT_TEXT_SIZE)), events);
  decoder.Flush(events);
  for (const KeyDecoder::Event& event : events) {
    if (event.is_break) {
      out.push_back({WindowKey::Kind::kBreak, 0});
    } else {
      Word(out, event.word);
    }
  }
}

}  // namespace

void MapWindowKey(const SDL_Event& event, std::vector<WindowKey>& out) {
  switch (event.type) {
    case SDL_KEYDOWN: KeyDown(event.key.keysym, out); break;
    case SDL_TEXTINPUT: TextInput(event.text.text, out); break;
    default: break;
  }
}

}  // namespace vulqa

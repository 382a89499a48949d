#include "hosts/libretro/keys.h"

#include <libretro.h>

#include <string>

namespace vulqa {

namespace {

// The PC's extended key for a key code that types no character, 0 for none.
std::uint8_t ExtendedScan(unsigned keycode, bool num_lock) {
  switch (keycode) {
    case RETROK_UP: return scan::kUp;
    case RETROK_DOWN: return scan::kDown;
    case RETROK_LEFT: return scan::kLeft;
    case RETROK_RIGHT: return scan::kRight;
    case RETROK_HOME: return scan::kHome;
    case RETROK_END: return scan::kEnd;
    case RETROK_PAGEUP: return scan::kPageUp;
    case RETROK_PAGEDOWN: return scan::kPageDown;
    case RETROK_INSERT: return scan::kInsert;
    case RETROK_DELETE: return scan::kDelete;
    case RETROK_F11: return scan::kF11;
    case RETROK_F12: return scan::kF12;
    default: break;
  }
  if (keycode >= RETROK_F1 && keycode <= RETROK_F10) return static_cast<std::uint8_t>(scan::kF1 + (keycode - RETROK_F1));
  // The keypad's digits are cursor keys while Num Lock is off; with it on
  // they type their digit.
  if (!num_lock) {
    switch (keycode) {
      case RETROK_KP7: return scan::kHome;
      case RETROK_KP8: return scan::kUp;
      case RETROK_KP9: return scan::kPageUp;
      case RETROK_KP4: return scan::kLeft;
      case RETROK_KP6: return scan::kRight;
      case RETROK_KP1: return scan::kEnd;
      case RETROK_KP2: return scan::kDown;
      case RETROK_KP3: return scan::kPageDown;
      case RETROK_KP0: return scan::kInsert;
      case RETROK_KP_PERIOD: return scan::kDelete;
      default: break;
    }
  }
  return 0;
}

// The character a keypad key types with Num Lock on, for a front end that
// gives the key code alone; 0 for none.
char KeypadCharacter(unsigned keycode) {
  if (keycode >= RETROK_KP0 && keycode <= RETROK_KP9) return static_cast<char>('0' + (keycode - RETROK_KP0));
  switch (keycode) {
    case RETROK_KP_PERIOD: return '.';
    case RETROK_KP_DIVIDE: return '/';
    case RETROK_KP_MULTIPLY: return '*';
    case RETROK_KP_MINUS: return '-';
    case RETROK_KP_PLUS: return '+';
    default: return 0;
  }
}

void AppendUtf8(std::uint32_t code_point, std::string& text) {
  if (code_point < 0x80) {
    text.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    text.push_back(static_cast<char>(0xC0 | code_point >> 6));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | code_point >> 12));
    text.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | code_point >> 18));
    text.push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace

void MapRetroKey(bool down, unsigned keycode, std::uint32_t character, std::uint16_t modifiers,
                 std::vector<KeyEvent>& out) {
  if (!down) return;
  const bool ctrl = (modifiers & RETROKMOD_CTRL) != 0;
  const bool alt = (modifiers & RETROKMOD_ALT) != 0;
  const bool shift = (modifiers & RETROKMOD_SHIFT) != 0;

  // Ctrl+Break: the Pause key with Ctrl held, or a key of its own.
  if (keycode == RETROK_BREAK || (ctrl && keycode == RETROK_PAUSE) || (ctrl && !alt && keycode == RETROK_c) ||
      (keycode == RETROK_UNKNOWN && character == 0x03)) {
    out.push_back(KeyEvent::Break());
    return;
  }
  switch (keycode) {
    case RETROK_RETURN: case RETROK_KP_ENTER: out.push_back({CharacterKey('\r')}); return;
    case RETROK_ESCAPE: out.push_back({CharacterKey(0x1B)}); return;
    case RETROK_BACKSPACE: out.push_back({CharacterKey(0x08)}); return;
    case RETROK_TAB: out.push_back({shift ? ExtendedKey(scan::kTab) : CharacterKey('\t')}); return;  // Shift+Tab is extended
    default: break;
  }
  const bool num_lock = (modifiers & RETROKMOD_NUMLOCK) != 0;
  if (const std::uint8_t scan_code = ExtendedScan(keycode, num_lock); scan_code != 0) {
    out.push_back({ExtendedKey(scan_code)});
    return;
  }
  // Ctrl with a letter: the letter's control code, as the BIOS gives it.
  if (ctrl && !alt && keycode >= RETROK_a && keycode <= RETROK_z) {
    out.push_back({CharacterKey(static_cast<std::uint8_t>(keycode - RETROK_a + 1))});
    return;
  }
  if (character == 0 && num_lock) character = static_cast<std::uint8_t>(KeypadCharacter(keycode));
  // A character beyond Unicode or a half of a surrogate pair is no letter.
  if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) character = '?';
  if (character != 0) {
    std::string text;
    AppendUtf8(character, text);
    KeysFromUtf8(text, out);
  }
  // Anything else is a modifier alone or no key of the PC keyboard.
}

void PadKeys::Update(std::uint16_t buttons, bool keyboard_pressed, std::vector<KeyEvent>& out) {
  if (!keyboard_with_waiting_ && !keyboard_pressed) out.insert(out.end(), waiting_.begin(), waiting_.end());
  waiting_.clear();

  const auto bit = [](unsigned id) { return static_cast<std::uint16_t>(1u << id); };
  const std::uint16_t pressed = static_cast<std::uint16_t>(buttons & ~held_);
  held_ = buttons;
  const bool select = (buttons & bit(RETRO_DEVICE_ID_JOYPAD_SELECT)) != 0;
  const bool start = (buttons & bit(RETRO_DEVICE_ID_JOYPAD_START)) != 0;
  if (select && start && (pressed & (bit(RETRO_DEVICE_ID_JOYPAD_SELECT) | bit(RETRO_DEVICE_ID_JOYPAD_START))) != 0) {
    waiting_.push_back(KeyEvent::Break());
  } else if ((pressed & bit(RETRO_DEVICE_ID_JOYPAD_START)) != 0) {
    waiting_.push_back({CharacterKey('\r')});
  }
  struct Button {
    unsigned id;
    KeyWord word;
  };
  static const Button kButtons[] = {
      {RETRO_DEVICE_ID_JOYPAD_A, CharacterKey(' ')},           {RETRO_DEVICE_ID_JOYPAD_B, CharacterKey(0x1B)},
      {RETRO_DEVICE_ID_JOYPAD_UP, ExtendedKey(scan::kUp)},     {RETRO_DEVICE_ID_JOYPAD_DOWN, ExtendedKey(scan::kDown)},
      {RETRO_DEVICE_ID_JOYPAD_LEFT, ExtendedKey(scan::kLeft)}, {RETRO_DEVICE_ID_JOYPAD_RIGHT, ExtendedKey(scan::kRight)},
  };
  for (const Button& button : kButtons) {
    if ((pressed & bit(button.id)) != 0) waiting_.push_back({button.word});
  }
  keyboard_with_waiting_ = keyboard_pressed;
}

}  // namespace vulqa

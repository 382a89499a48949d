// What the front end's keyboard and RetroPad mean to the PC: the same key
// words the other hosts give, and the break key.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/keyboard.h"

namespace vulqa {

// Appends the keys of one keyboard event of the front end (its RETROK key
// code, the UTF-32 character it types or 0, its RETROKMOD modifiers) to
// `out`: none for a release or a modifier alone, else one. The keys that type
// no character (Enter, Esc, Backspace, Tab, the cursor and function keys,
// Home, End, PgUp, PgDn, Ins, Del, the keypad's keys with Num Lock off) come
// from the key code; every other key from its character. Ctrl+C and
// Ctrl+Break are the break key; Ctrl with another letter its control code.
void MapRetroKey(bool down, unsigned keycode, std::uint32_t character, std::uint16_t modifiers,
                 std::vector<KeyEvent>& out);

// The RetroPad as keys for a player without a keyboard: A is Space, Start is
// Enter, B is Esc, the D-pad the cursor keys, Select with Start the break
// key. Front ends also drive the RetroPad from the keyboard (RetroArch's
// Enter is Start, X is A): a press is held back one frame and dropped when
// the keyboard pressed a key in that frame or the one before, so that one
// key press gives one key.
class PadKeys {
 public:
  // Once a frame: `buttons` pressed now (bit n for RETRO_DEVICE_ID_JOYPAD n),
  // and whether a key of the keyboard went down since the last call.
  void Update(std::uint16_t buttons, bool keyboard_pressed, std::vector<KeyEvent>& out);
  // A restart: the presses held back go with the run they were for; the
  // buttons still held stay held, so that they make no new press.
  void Forget() { waiting_.clear(); }

 private:
  std::uint16_t held_ = 0;
  std::vector<KeyEvent> waiting_;
  bool keyboard_with_waiting_ = false;
};

}  // namespace vulqa

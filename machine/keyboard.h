// The keyboard buffer, which exists once, the key event every host gives it,
// and the decoders of a terminal's or a pipe's bytes and of UTF-8 text into
// the PC's key words.
//
// A key word is what the BIOS keyboard service hands out: the character in the
// low byte, the key's scan code in the high byte. A zero character is an
// extended key (cursor and function keys) whose meaning is in the scan code; a
// zero word is what the break key leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

namespace vulqa {

using KeyWord = std::uint16_t;

constexpr KeyWord MakeKey(std::uint8_t character, std::uint8_t scan) {
  return static_cast<KeyWord>(scan << 8 | character);
}
constexpr std::uint8_t KeyCharacter(KeyWord word) { return static_cast<std::uint8_t>(word & 0xFF); }
constexpr std::uint8_t KeyScanCode(KeyWord word) { return static_cast<std::uint8_t>(word >> 8); }
constexpr KeyWord ExtendedKey(std::uint8_t scan) { return MakeKey(0, scan); }

namespace scan {
inline constexpr std::uint8_t kEscape = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C, kSpace = 0x39;
inline constexpr std::uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
inline constexpr std::uint8_t kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
                              kDown = 0x50, kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53;
}  // namespace scan

// The scan code the PC keyboard (US layout) gives with an ASCII character,
// 0 where no key makes it.
std::uint8_t ScanCodeForCharacter(std::uint8_t character);
// The key word for a character typed on the keyboard.
inline KeyWord CharacterKey(std::uint8_t character) { return MakeKey(character, ScanCodeForCharacter(character)); }

// A key as it reaches the keyboard buffer: a key word, or the break key.
struct KeyEvent {
  KeyWord word = 0;
  bool is_break = false;
  static constexpr KeyEvent Break() { return KeyEvent{0, true}; }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// The BIOS keyboard buffer and the break flag its break-key handler sets.
class Keyboard {
 public:
  // The one way in, for every host. The break key sets the flag and leaves a
  // zero word waiting, as the PC's break handler does.
  void Push(KeyEvent event) {
    if (event.is_break) break_seen_ = true;
    words_.push_back(event.is_break ? KeyWord{0} : event.word);
  }
  void Push(std::span<const KeyEvent> events) {
    for (const KeyEvent& event : events) Push(event);
  }
  bool Empty() const { return words_.empty(); }
  std::size_t Size() const { return words_.size(); }
  KeyWord Pop() {
    const KeyWord word = words_.front();
    words_.pop_front();
    return word;
  }
  void Clear() { words_.clear(); }

  bool BreakSeen() const { return break_seen_; }
  void ClearBreak() { break_seen_ = false; }

 private:
  std::deque<KeyWord> words_;
  bool break_seen_ = false;
};

// The keys of UTF-8 text, such as a window's text input: each letter one
// key (its code-page-437 character, or '?'), each ASCII character as itself.
// It knows no escape sequences: text never holds them.
void KeysFromUtf8(std::string_view text, std::vector<KeyEvent>& out);

// The pieces of those keys that a decoder of a terminal's bytes shares
// (hosts/terminal/key_decoder.h): a byte on its own as a key (control
// characters as their keys, Ctrl-C as the break key, a byte that starts no
// UTF-8 letter as '?'); the length of the UTF-8 sequence a lead byte starts (0:
// none) and whether a byte continues one; a whole UTF-8 letter's key; and the
// key of a letter cut short.
KeyEvent ByteKey(std::uint8_t byte);
std::size_t Utf8Length(std::uint8_t lead);
bool Utf8Continues(std::uint8_t byte);
KeyEvent Utf8LetterKey(std::span<const std::uint8_t> letter);
inline const KeyEvent kCutShortLetter{CharacterKey('?')};


}  // namespace vulqa

// The keyboard buffer, which exists once, and the decoder that turns the bytes
// a terminal or a pipe sends into the PC's key words.
//
// A key word is what the BIOS keyboard service hands out: the character in the
// low byte, the key's scan code in the high byte. A zero character is an
// extended key (cursor and function keys) whose meaning is in the scan code; a
// zero word is what the break key leaves behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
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

// The BIOS keyboard buffer and the break flag its break-key handler sets.
class Keyboard {
 public:
  void Push(KeyWord word) { words_.push_back(word); }
  // The break key: the flag is set and a zero word is left waiting, as the
  // PC's break handler does.
  void PushBreak() {
    break_seen_ = true;
    words_.push_back(0);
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

// Decodes the byte stream of a terminal or pipe into key words: characters as
// themselves, the escape sequences of cursor and function keys as extended
// keys, UTF-8 letters as one key each (their code-page-437 character, or '?'),
// Ctrl-C (03h) as the break key. A sequence cut short by the end of the
// available bytes waits in the decoder until more arrive or Flush() says that
// none will (the short wait that tells a lone Esc from a sequence).
class KeyDecoder {
 public:
  struct Event {
    KeyWord word = 0;
    bool is_break = false;
    friend bool operator==(const Event&, const Event&) = default;
  };

  // Decodes `bytes`; complete keys are appended to `out`.
  void Feed(std::string_view bytes, std::vector<Event>& out);
  // No more bytes are coming soon: what is held back is given as plain keys.
  void Flush(std::vector<Event>& out);
  bool Holding() const { return !held_.empty(); }
  // Delivers decoded events into the keyboard buffer.
  static void Deliver(const std::vector<Event>& events, Keyboard& keyboard);

 private:
  void Byte(std::uint8_t byte, std::vector<Event>& out);
  void Plain(std::uint8_t byte, std::vector<Event>& out);
  void GiveUp(std::vector<Event>& out);
  void Finish(std::vector<Event>& out);

  std::vector<std::uint8_t> held_;  // an escape sequence or UTF-8 letter in progress
  std::size_t utf8_length_ = 0;
};

}  // namespace vulqa

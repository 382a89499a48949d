#include "machine/keyboard.h"

#include <array>
#include <cctype>

namespace vulqa {

namespace {

// Scan codes of the US keyboard for the printable characters 20h..7Eh.
constexpr std::array<std::uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

constexpr KeyWord kEscapeKey = MakeKey(0x1B, scan::kEscape);
constexpr KeyWord kEnterKey = MakeKey(0x0D, scan::kEnter);
constexpr KeyWord kBackspaceKey = MakeKey(0x08, scan::kBackspace);
constexpr KeyWord kTabKey = MakeKey(0x09, scan::kTab);

// Letters beyond ASCII that code page 437 has, with their code there.
struct Cp437Letter {
  char32_t code_point;
  std::uint8_t character;
};
constexpr Cp437Letter kCp437Letters[] = {
    {U'Ç', 0x80}, {U'ü', 0x81}, {U'é', 0x82}, {U'â', 0x83}, {U'ä', 0x84}, {U'à', 0x85}, {U'å', 0x86},
    {U'ç', 0x87}, {U'ê', 0x88}, {U'ë', 0x89}, {U'è', 0x8A}, {U'ï', 0x8B}, {U'î', 0x8C}, {U'ì', 0x8D},
    {U'Ä', 0x8E}, {U'Å', 0x8F}, {U'É', 0x90}, {U'æ', 0x91}, {U'Æ', 0x92}, {U'ô', 0x93}, {U'ö', 0x94},
    {U'ò', 0x95}, {U'û', 0x96}, {U'ù', 0x97}, {U'ÿ', 0x98}, {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'¢', 0x9B},
    {U'£', 0x9C}, {U'¥', 0x9D}, {U'ƒ', 0x9F}, {U'á', 0xA0}, {U'í', 0xA1}, {U'ó', 0xA2}, {U'ú', 0xA3},
    {U'ñ', 0xA4}, {U'Ñ', 0xA5}, {U'ª', 0xA6}, {U'º', 0xA7}, {U'¿', 0xA8}, {U'¡', 0xAD}, {U'«', 0xAE},
    {U'»', 0xAF}, {U'ß', 0xE1}, {U'µ', 0xE6}, {U'°', 0xF8}, {U'±', 0xF1}, {U'²', 0xFD}, {U'·', 0xFA},
};

std::uint8_t Cp437(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  for (const Cp437Letter& letter : kCp437Letters) {
    if (letter.code_point == code_point) return letter.character;
  }
  return '?';
}

// The extended key of a complete CSI sequence (ESC [ params final), 0 if none.
KeyWord CsiKey(std::string_view params, std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A': return ExtendedKey(scan::kUp);
    case 'B': return ExtendedKey(scan::kDown);
    case 'C': return ExtendedKey(scan::kRight);
    case 'D': return ExtendedKey(scan::kLeft);
    case 'H': return ExtendedKey(scan::kHome);
    case 'F': return ExtendedKey(scan::kEnd);
    case 'P': return ExtendedKey(scan::kF1);  // F1..F4 with a modifier: ESC [ 1 ; 2 P
    case 'Q': return ExtendedKey(scan::kF1 + 1);
    case 'R': return ExtendedKey(scan::kF1 + 2);
    case 'S': return ExtendedKey(scan::kF1 + 3);
    case 'Z': return ExtendedKey(scan::kTab);  // Shift-Tab
    case '~': break;
    default: return 0;
  }
  int number = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > 999) return 0;
  }
  switch (number) {
    case 1: case 7: return ExtendedKey(scan::kHome);
    case 2: return ExtendedKey(scan::kInsert);
    case 3: return ExtendedKey(scan::kDelete);
    case 4: case 8: return ExtendedKey(scan::kEnd);
    case 5: return ExtendedKey(scan::kPageUp);
    case 6: return ExtendedKey(scan::kPageDown);
    case 11: case 12: case 13: case 14: case 15:
      return ExtendedKey(static_cast<std::uint8_t>(scan::kF1 + number - 11));
    case 17: case 18: case 19: case 20: case 21:
      return ExtendedKey(static_cast<std::uint8_t>(scan::kF1 + 5 + number - 17));
    case 23: return ExtendedKey(scan::kF11);
    case 24: return ExtendedKey(scan::kF12);
    default: return 0;
  }
}

// The extended key of ESC O final (keypad and function keys in application mode).
KeyWord Ss3Key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'P': case 'Q': case 'R': case 'S':
      return ExtendedKey(static_cast<std::uint8_t>(scan::kF1 + (final_byte - 'P')));
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'F':
      return CsiKey({}, final_byte);
    default:
      return 0;
  }
}

constexpr std::size_t kLongestSequence = 16;

}  // namespace

std::uint8_t ScanCodeForCharacter(std::uint8_t character) {
  switch (character) {
    case 0x08: return scan::kBackspace;
    case 0x09: return scan::kTab;
    case 0x0A: case 0x0D: return scan::kEnter;
    case 0x1B: return scan::kEscape;
    default: break;
  }
  if (character >= 0x01 && character <= 0x1A) {
    // Ctrl with a letter gives the letter's control code and the letter's key.
    return kPrintableScan[static_cast<std::size_t>('a' + character - 1 - 0x20)];
  }
  if (character >= 0x20 && character <= 0x7E) return kPrintableScan[character - 0x20u];
  return 0;
}

namespace {

// Alt with a key: the PC gives no character, only the key's scan code; the
// digit row and - and = have codes of their own.
KeyWord AltKey(std::uint8_t character) {
  if (character >= '1' && character <= '9') return ExtendedKey(static_cast<std::uint8_t>(0x78 + character - '1'));
  switch (character) {
    case '0': return ExtendedKey(0x81);
    case '-': return ExtendedKey(0x82);
    case '=': return ExtendedKey(0x83);
    default: return ExtendedKey(ScanCodeForCharacter(static_cast<std::uint8_t>(std::tolower(character))));
  }
}

}  // namespace

namespace {

// A byte on its own as a key: control characters as their keys, Ctrl-C as
// the break key, a byte that starts no UTF-8 letter as '?'.
KeyEvent PlainKey(std::uint8_t byte) {
  switch (byte) {
    case 0x00: return {ExtendedKey(0x03)};  // Ctrl-@, not the break key's zero word
    case 0x03: return KeyEvent::Break();
    case 0x0A: case 0x0D: return {kEnterKey};
    case 0x08: case 0x7F: return {kBackspaceKey};
    case 0x09: return {kTabKey};
    case 0x1B: return {kEscapeKey};
    default: break;
  }
  if (byte >= 0x80) return {CharacterKey('?')};
  return {CharacterKey(byte)};
}

// The length of the UTF-8 sequence that `lead` starts, 0 if it starts none.
// A byte of the shape that starts one counts; whether what it starts is a
// letter is known once the sequence is complete.
std::size_t Utf8Length(std::uint8_t lead) {
  if (lead < 0xC0 || lead > 0xF7) return 0;
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}
bool Utf8Continues(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// The key of a whole UTF-8 letter. A letter beyond ASCII has no key of the US
// keyboard to go with it.
KeyEvent LetterKey(std::span<const std::uint8_t> letter) {
  char32_t code_point = letter[0] & (0x7F >> letter.size());
  for (std::size_t i = 1; i < letter.size(); ++i) code_point = code_point << 6 | (letter[i] & 0x3F);
  // No letter: a code point written longer than it needs (E0 80 80 is a
  // zero, the break key's word), a surrogate, or beyond Unicode's end.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool valid = code_point >= kShortest[letter.size()] && (code_point < 0xD800 || code_point > 0xDFFF) &&
                     code_point <= 0x10FFFF;
  const std::uint8_t character = valid ? Cp437(code_point) : '?';
  return {character < 0x80 ? CharacterKey(character) : MakeKey(character, 0)};
}

const KeyEvent kCutShortLetter{CharacterKey('?')};

}  // namespace

void KeysFromUtf8(std::string_view text, std::vector<KeyEvent>& out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8Length(bytes[i]);
    if (length == 0) {
      out.push_back(PlainKey(bytes[i++]));
      continue;
    }
    std::size_t have = 1;
    while (have < length && i + have < text.size() && Utf8Continues(bytes[i + have])) ++have;
    out.push_back(have == length ? LetterKey({bytes + i, length}) : kCutShortLetter);
    i += have;
  }
}

void KeyDecoder::Hold(std::uint8_t byte, State state) {
  held_.push_back(byte);
  state_ = state;
}

void KeyDecoder::GiveUp(std::vector<KeyEvent>& out) {
  if (held_.empty()) return;
  if (state_ == State::kLetter) {
    out.push_back(kCutShortLetter);
  } else {
    // Not a sequence we know the shape of: every byte is a key of its own.
    for (std::uint8_t byte : held_) out.push_back(PlainKey(byte));
  }
  held_.clear();
  state_ = State::kGround;
}

void KeyDecoder::Restart(std::uint8_t byte, std::vector<KeyEvent>& out) {
  GiveUp(out);
  Byte(byte, out);
}

void KeyDecoder::Finish(std::uint8_t final_byte, std::vector<KeyEvent>& out) {
  held_.push_back(final_byte);
  KeyWord word = 0;
  if (state_ == State::kSs3) {
    word = Ss3Key(final_byte);
  } else if (state_ == State::kLinuxKey) {
    // The Linux console's F1..F5: ESC [ [ A..E.
    if (final_byte >= 'A' && final_byte <= 'E') word = ExtendedKey(static_cast<std::uint8_t>(scan::kF1 + final_byte - 'A'));
  } else {
    const std::string_view params(reinterpret_cast<const char*>(held_.data()) + 2, held_.size() - 3);
    word = CsiKey(params, final_byte);
  }
  held_.clear();
  state_ = State::kGround;
  // A complete sequence of a key the PC keyboard does not have is no key.
  if (word != 0) out.push_back({word});
}

namespace {
bool FinalByte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
}  // namespace

void KeyDecoder::Ground(std::uint8_t byte, std::vector<KeyEvent>& out) {
  if (byte == 0x1B) {
    Hold(byte, State::kEscape);
  } else if (const std::size_t length = Utf8Length(byte); length != 0) {
    Hold(byte, State::kLetter);
    utf8_length_ = length;
  } else {
    out.push_back(PlainKey(byte));
  }
}

void KeyDecoder::Letter(std::uint8_t byte, std::vector<KeyEvent>& out) {
  if (!Utf8Continues(byte)) return Restart(byte, out);
  held_.push_back(byte);
  if (held_.size() < utf8_length_) return;
  out.push_back(LetterKey(held_));
  held_.clear();
  state_ = State::kGround;
}

void KeyDecoder::Escape(std::uint8_t byte, std::vector<KeyEvent>& out) {
  if (byte == '[') return Hold(byte, State::kCsi);
  if (byte == 'O') return Hold(byte, State::kSs3);
  if (byte > 0x20 && byte < 0x7F) {
    // Esc and a key at once is what a terminal sends for Alt with that key.
    held_.clear();
    state_ = State::kGround;
    out.push_back({AltKey(byte)});
    return;
  }
  Restart(byte, out);  // Esc, then whatever follows it as a key of its own
}

void KeyDecoder::Ss3(std::uint8_t byte, std::vector<KeyEvent>& out) {
  if (FinalByte(byte)) return Finish(byte, out);
  Restart(byte, out);
}

void KeyDecoder::Csi(std::uint8_t byte, std::vector<KeyEvent>& out) {
  // ESC [ ...: parameters and intermediates, then one final byte.
  if (held_.size() == 2 && byte == '[') return Hold(byte, State::kLinuxKey);
  if (byte >= 0x20 && byte <= 0x3F && held_.size() < kLongestSequence) return held_.push_back(byte);
  if (FinalByte(byte)) return Finish(byte, out);
  Restart(byte, out);
}

void KeyDecoder::LinuxKey(std::uint8_t byte, std::vector<KeyEvent>& out) {
  if (FinalByte(byte)) return Finish(byte, out);
  Restart(byte, out);
}

void KeyDecoder::Byte(std::uint8_t byte, std::vector<KeyEvent>& out) {
  switch (state_) {
    case State::kGround: return Ground(byte, out);
    case State::kLetter: return Letter(byte, out);
    case State::kEscape: return Escape(byte, out);
    case State::kSs3: return Ss3(byte, out);
    case State::kCsi: return Csi(byte, out);
    case State::kLinuxKey: return LinuxKey(byte, out);
  }
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<KeyEvent>& out) {
  for (char c : bytes) Byte(static_cast<std::uint8_t>(c), out);
}

void KeyDecoder::Flush(std::vector<KeyEvent>& out) { GiveUp(out); }

}  // namespace vulqa

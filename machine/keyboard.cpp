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
    {U'α', 0xE0}, {U'Γ', 0xE2}, {U'π', 0xE3}, {U'Σ', 0xE4}, {U'σ', 0xE5}, {U'τ', 0xE7}, {U'Φ', 0xE8},
    {U'Θ', 0xE9}, {U'Ω', 0xEA}, {U'δ', 0xEB}, {U'φ', 0xED}, {U'ε', 0xEE},
};

std::uint8_t Cp437(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  for (const Cp437Letter& letter : kCp437Letters) {
    if (letter.code_point == code_point) return letter.character;
  }
  return '?';
}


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

// A byte on its own as a key: control characters as their keys, Ctrl-C as
// the break key, a byte that starts no UTF-8 letter as '?'.
KeyEvent ByteKey(std::uint8_t byte) {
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
KeyEvent Utf8LetterKey(std::span<const std::uint8_t> letter) {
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

void KeysFromUtf8(std::string_view text, std::vector<KeyEvent>& out) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8Length(bytes[i]);
    if (length == 0) {
      out.push_back(ByteKey(bytes[i++]));
      continue;
    }
    std::size_t have = 1;
    while (have < length && i + have < text.size() && Utf8Continues(bytes[i + have])) ++have;
    out.push_back(have == length ? Utf8LetterKey({bytes + i, length}) : kCutShortLetter);
    i += have;
  }
}


}  // namespace vulqa

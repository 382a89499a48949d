#include "hosts/terminal/key_decoder.h"

#include <cctype>

namespace vulqa {

namespace {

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
    for (std::uint8_t byte : held_) out.push_back(ByteKey(byte));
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
    out.push_back(ByteKey(byte));
  }
}

void KeyDecoder::Letter(std::uint8_t byte, std::vector<KeyEvent>& out) {
  if (!Utf8Continues(byte)) return Restart(byte, out);
  held_.push_back(byte);
  if (held_.size() < utf8_length_) return;
  out.push_back(Utf8LetterKey(held_));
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

// Outside text (a folder's or a file's name, an argument) as it may be shown
// to a person on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vulqa {

// `text` (a folder's or a file's name) as it may be shown to a person on a
// terminal: printable ASCII and UTF-8's printable characters as they are, so
// that names in any language stay readable; the controls (C0, DEL and C1,
// which UTF-8 spells C2 80 to C2 9F) and bytes that are not UTF-8 written as
// \xNN, so that a name cannot drive the terminal.
inline std::string Printable(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The length of the UTF-8 character that starts here and its code point,
    // or 0 where the bytes do not make one (a stray or cut-off byte, an
    // overlong form, a surrogate, past U+10FFFF).
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0x20 && lead <= 0x7E) {
      length = 1;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xF4) {
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      code = lead & (lead < 0xE0 ? 0x1F : lead < 0xF0 ? 0x0F : 0x07);
      for (std::size_t i = 1; i < length; ++i) {
        const auto next = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
        if ((next & 0xC0) != 0x80) {
          length = 0;
          break;
        }
        code = (code << 6) | (next & 0x3F);
      }
      const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
      if (length != 0 && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code <= 0x9F)) {
        length = 0;
      }
    }
    if (length == 0) {
      out += "\\x";
      out += kHex[lead >> 4];
      out += kHex[lead & 0xF];
      ++at;
      continue;
    }
    out += text.substr(at, length);
    at += length;
  }
  return out;
}

}  // namespace vulqa

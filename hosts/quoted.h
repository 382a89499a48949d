// A setting's value as error messages show it. The value comes from the
// environment and the message goes to a terminal: raw, an escape sequence in
// it would drive the terminal (move the cursor, retitle the window, answer
// back), so every byte that is not printable ASCII is written as \xNN, as a C
// string literal has it. Bytes from 0x80 up count as well: in a UTF-8
// terminal the two bytes C2 9B are the single control CSI.
#pragma once

#include <string>
#include <string_view>

namespace vulqa {

// `value` between double quotes, a quote and a backslash in it escaped too.
inline std::string Quoted(std::string_view value) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out += '"';
}

}  // namespace vulqa

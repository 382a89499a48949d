// Makes the text screen's font at build time: the 256 characters of code page
// 437 as 8 x 16 glyphs, taken from GNU Unifont's glyph list (Debian's unifont
// package, /usr/share/unifont/unifont.hex), written as a C++ table.
//
//   vulqa-make-font unifont.hex font.cpp
//
// A line of the list is "CODEPOINT:HEX": 32 hex digits are an 8 x 16 glyph,
// a row a byte; 64 are a 16 x 16 one, two bytes a row, brought to 8 columns
// by joining each pair of columns (a pixel where either has one).
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

// Code page 437 as Unicode. 00h is blank; 01h..1Fh and 7Fh are the PC's
// pictures, not control codes.
constexpr char32_t kCodePage437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

using Glyph = std::array<std::uint8_t, 16>;

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so that a bad digit
// can be told from a true 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Fills `glyph` from the hex text, top row first. Returns false on a wrong length or a character
// that is no hex digit; rows parsed before a bad digit have been written by then, so a caller must
// not use the glyph after a failure.
bool ParseGlyph(const std::string& hex, Glyph& glyph) {
  if (hex.size() != 32 && hex.size() != 64) return false;
  // 32 digits give 1 byte a row and 64 give 2, so a row takes 2 or 4 digits: row 3 of a wide glyph
  // starts at digit 12.
  const std::size_t bytes_a_row = hex.size() / 32;
  for (std::size_t row = 0; row < 16; ++row) {
    unsigned bits = 0;
    for (std::size_t digit = 0; digit < bytes_a_row * 2; ++digit) {
      const int value = HexDigit(hex[row * bytes_a_row * 2 + digit]);
      if (value < 0) return false;
      bits = bits << 4 | static_cast<unsigned>(value);
    }
    if (bytes_a_row == 2) {
      // Column 0 is the leftmost pair, bits 15 and 14, and column 7 is bits 1 and 0. A row of
      // C001h has pixels in the first and last pairs and becomes 81h.
      unsigned narrow = 0;
      for (int column = 0; column < 8; ++column) {
        if (bits >> (14 - 2 * column) & 3u) narrow |= 0x80u >> column;
      }
      bits = narrow;
    }
    glyph[row] = static_cast<std::uint8_t>(bits);
  }
  return true;
}

}  // namespace

// Each kind of failure has its own exit code: 64 for the arguments, 66 for a list that cannot be
// opened, 65 for its content, 73 for the output.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vulqa-make-font UNIFONT.hex OUT.cpp\n";
    return 64;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "vulqa-make-font: cannot read " << argv[1] << " (Debian's unifont package has it)\n";
    return 66;
  }
  std::map<char32_t, Glyph> wanted;
  // Every wanted code point gets a blank glyph first, so the loop below can pass over the rest of
  // the list by a lookup alone.
  for (char32_t code_point : kCodePage437) wanted.emplace(code_point, Glyph{});
  // Kept apart from `wanted`, whose entries exist from the start and so cannot tell a glyph that
  // was read from one still blank.
  std::map<char32_t, bool> found;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The code point is hex without a prefix: "263A" is read as 0x263A.
    const char32_t code_point = static_cast<char32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
    const auto it = wanted.find(code_point);
    // Character 00h stays blank, as the PC shows it; Unifont draws U+0000 as a box.
    if (it == wanted.end() || code_point == 0) continue;
    // Parsed straight into the map's entry; if a code point comes twice, the later line wins.
    if (!ParseGlyph(line.substr(colon + 1), it->second)) {
      std::cerr << "vulqa-make-font: " << argv[1] << ": the glyph of U+" << line.substr(0, colon)
                << " is not 8 x 16 or 16 x 16\n";
      return 65;
    }
    found[code_point] = true;
  }
  // Starts at 1 because 00h is skipped while reading and so is never in `found`.
  for (std::size_t character = 1; character < 256; ++character) {
    if (!found.contains(kCodePage437[character])) {
      std::cerr << "vulqa-make-font: " << argv[1] << " has no glyph for character " << character << "\n";
      return 65;
    }
  }

  // Opened only once all the glyphs are there, so a bad list leaves an earlier output file as it
  // was.
  std::ofstream out(argv[2]);
  out << "// Made by vulqa-make-font from GNU Unifont's glyphs; not edited by hand.\n"
         "#include \"hosts/libretro/font.h\"\n\n"
         "namespace vulqa {\n\n"
         "const std::array<std::array<std::uint8_t, GlyphHeight>, 256> TextFont = {{\n";
  for (std::size_t character = 0; character < 256; ++character) {
    // The key is always present, so the lookup adds nothing; for character 0 it gives the blank
    // glyph.
    const Glyph& glyph = wanted[kCodePage437[character]];
    // Two braces a glyph: one for the std::array, one for the plain array inside it.
    out << "    {{";
    for (std::size_t row = 0; row < 16; ++row) {
      char byte[8];
      // Four characters and the ending zero, such as "0x0A", fit in the 8 bytes.
      std::snprintf(byte, sizeof byte, "0x%02X", glyph[row]);
      out << byte << (row + 1 < 16 ? ", " : "");
    }
    out << "}},\n";
  }
  out << "}};\n\n}  // namespace vulqa\n";
  // Closed before the test, because buffered text may fail to reach the disk only now; the test
  // also catches a file that never opened.
  out.close();
  if (!out) {
    std::cerr << "vulqa-make-font: cannot write " << argv[2] << "\n";
    return 73;
  }
  return 0;
}

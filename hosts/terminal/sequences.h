// The bytes every way of drawing the picture in a terminal sends alike: the
// synchronized-update brackets around a frame, where the cursor waits after
// one, how the screen is blanked, and the room made for the picture before
// it is first drawn. One place, so the cells and the images cannot drift
// apart in what they leave in the scrollback.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vulqa {

// A terminal that knows them shows what lies between them at once, never half
// a frame; others ignore them.
inline constexpr std::string_view kSyncBegin = "\x1b[?2026h";
inline constexpr std::string_view kSyncEnd = "\x1b[?2026l";

// Where the hidden cursor waits between frames: the top-left corner. A
// terminal made shorter keeps the rows from the cursor's up (xterm drops the
// others); with the cursor lower down it pushes the rows at the top into its
// scrollback, where they would stay, parts of a picture, after the end.
inline constexpr std::string_view kParkBetweenFrames = "\x1b[H";

// Blanks the whole screen in the pen's colours, and leaves the cursor in
// its top-left corner, without moving what it showed into the scrollback:
// the first row, then everything from the second on. tmux takes an erase of
// the whole screen, or of all from its top-left corner on, as a clear that
// first scrolls the screen into its history, where the picture would stay.
// Then the whole screen is erased again, blank by now: kitty takes that as
// the cue to delete every image on it (the way out on a signal has no other),
// and tmux finds nothing to move.
inline constexpr std::string_view kEraseScreen = "\x1b[H\x1b[2K\x1b[2;1H\x1b[J\x1b[H\x1b[2J";

// The sequences given, one after another, as one string made when the program
// is compiled: a sequence built of others is spelt out in one place only.
template <const std::string_view&... kParts>
struct JoinedSequences {
  static constexpr auto kBytes = [] {
    std::array<char, (kParts.size() + ... + 0)> bytes{};
    std::size_t at = 0;
    for (std::string_view part : {kParts...}) {
      for (char byte : part) bytes[at++] = byte;
    }
    return bytes;
  }();
  static constexpr std::string_view kValue{kBytes.data(), kBytes.size()};
};

// Appends the bytes that move what a terminal of `rows` rows shows up into its
// scrollback: from the last row, a line feed for each of the `used` rows the
// picture may cover; a terminal taller than that is then cleared, so that no
// old text stays around a picture smaller than the screen.
inline void AppendMakeRoom(int rows, int used, std::string& out) {
  if (rows <= 0) return;
  out += "\x1b[" + std::to_string(rows) + ";1H";
  for (int row = 0; row < used; ++row) out += "\r\n";
  if (used < rows) out += "\x1b[2J";
}

}  // namespace vulqa

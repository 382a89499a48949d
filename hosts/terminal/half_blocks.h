// The half-block renderer: each terminal cell shows two
// picture rows with the upper-half-block character, the upper half in the
// foreground colour and the lower half in the background colour. The picture
// keeps the 4:3 shape of a VGA monitor, centred, with black around it; text
// the BIOS drew over the picture sits on top from the top-left corner.
//
// The cells drawn are at most kMaxColumns x kMaxRows, centred in a larger
// terminal: that many cells fill a 4K screen (3840 x 2160) in a 6 x 9 font,
// the smallest in common use, where a half cell is still a block of 6 x 4.5
// screen pixels, and each picture pixel already covers 2 x 2.4 half cells.
// A terminal that reports more (up to 65535 x 65535) costs no more memory or
// output than that.
//
// It knows no terminal: it turns the adapter's state into the bytes that bring
// a terminal of a given size from the last frame it sent to this one, sending
// only cells whose look changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/host.h"
#include "machine/vga.h"

namespace vulqa {

// A colour as 0xRRGGBB.
using Rgb = std::uint32_t;

enum class TerminalColours { kTrueColour, kPalette256 };

// 24-bit colour where COLORTERM announces it, else the 256-colour set.
TerminalColours ColoursFromEnvironment(const char* colorterm);
// The entry of the 256-colour set (its 6 x 6 x 6 cube or its grey ramp,
// 16..255) nearest to `rgb`; the first sixteen differ between terminals and
// are never used.
std::uint8_t Nearest256(Rgb rgb);
// The colour of an entry 16..255 of the 256-colour set.
Rgb Palette256Colour(std::uint8_t index);

class HalfBlockRenderer {
 public:
  // Where the picture stands on the terminal, in cells across and half cells down.
  struct Area {
    int left = 0, top_half = 0, width = 0, height_halves = 0;
  };

  // The most cells drawn across and down.
  static constexpr int kMaxColumns = 640, kMaxRows = 240;

  // The cells drawn: the whole terminal, or its centre when it is larger
  // than the most that is drawn.
  struct Cells {
    int left = 0, top = 0, columns = 0, rows = 0;
  };

  explicit HalfBlockRenderer(TerminalColours colours) : colours_(colours) {}

  // The terminal's size in cells, and a cell's size in pixels where the
  // terminal tells it (0 when not: a half cell is then taken as square). A
  // new size draws everything anew.
  void Resize(int columns, int rows, int cell_width = 0, int cell_height = 0);
  // Appends the bytes that move what the terminal shows up into its
  // scrollback, so that the picture is not drawn over it: from the last row,
  // a line feed for each row drawn; a terminal taller than that is then
  // cleared.
  void MakeRoom(std::string& out) const;
  // What the terminal shows is unknown (it was suspended or cleared): the next
  // frame draws every cell.
  void Invalidate();

  // Whether the adapter changed since the last Frame.
  bool Changed(const Vga& vga) const { return changes_.Since(vga).Any(); }
  // Appends to `out` the bytes that bring the terminal to the adapter's
  // picture and its text: nothing at all when no cell changed, else one
  // update wrapped in the synchronized-output marks.
  void Frame(const Vga& vga, std::string& out);

  // Appends the bytes that leave the terminal with default colours, the
  // cursor shown at (column, row), and that row cleared from there on.
  void Park(int column, int row, std::string& out);

  // The terminal's size, as given.
  int Columns() const { return terminal_columns_; }
  int Rows() const { return terminal_rows_; }
  Cells Drawn() const { return {origin_column_, origin_row_, columns_, rows_}; }
  // Where the picture stands, in the terminal's cells and half cells.
  Area PictureArea() const {
    return {origin_column_ + area_.left, 2 * origin_row_ + area_.top_half, area_.width, area_.height_halves};
  }
  // The colour the half cell (column, half_row) of the terminal shows after
  // the last frame (as the 256-colour set gives it, in that mode); black
  // outside the picture.
  Rgb HalfCellColour(int column, int half_row) const;

 private:
  // What one terminal cell shows: a character in default colours, or the
  // colours of its two halves.
  struct Look {
    std::uint32_t top = 0, bottom = 0;  // terminal colours: 0xRRGGBB or a 256-set index
    std::uint8_t character = 0;         // non-zero: text in the default colours
    friend bool operator==(const Look&, const Look&) = default;
  };

  class Writer;

  void Layout();
  void Rebuild(const Vga& vga);
  // The colour table into the half cells: all of them anew after the pixels
  // changed, else only those holding a changed entry.
  void TakeColours(const Vga& vga, bool pixels_changed);
  // The cells of `row` marked as changed, those that look different now.
  Writer WriteRow(int row, const TextScreen& text, bool full, Writer out);
  void SumAll();
  void SumEntry(std::size_t entry, Rgb was, Rgb now);
  void SumCell(std::size_t cell);
  void MarkRow(int row, int lo, int hi);
  std::uint32_t CellColour(std::size_t cell) const;
  std::uint32_t HalfColour(int column, int half_row) const;

  // Each takes the writer and gives it back where it has got to.
  Writer Emit(int column, int row, const Look& look, Writer out);
  Writer MoveTo(int column, int row, Writer out);
  Writer SetPen(std::uint32_t fg, std::uint32_t bg, Writer out);

  TerminalColours colours_;
  int terminal_columns_ = 0, terminal_rows_ = 0;
  // The cells drawn, from (origin_column_, origin_row_) of the terminal. All
  // other coordinates here are within them.
  int origin_column_ = 0, origin_row_ = 0;
  int columns_ = 0, rows_ = 0;
  // A cursor position's text, with the origin already in it, for each row
  // drawn ("ESC[row;") and each column ("columnH"); and the column drawn
  // past which the cursor reaches the terminal's edge and waits to wrap
  // (beyond every column drawn when they stop short of the edge).
  struct PositionText {
    char text[15];
    std::uint8_t length;
  };
  std::vector<PositionText> row_position_, column_position_;
  int wrap_column_ = 0;
  int cell_width_ = 1, cell_height_ = 2;
  bool layout_valid_ = false;
  bool full_ = true;
  Area area_{};

  // The picture's half cells: the pixels each covers as (entry, count) pairs,
  // and for each colour entry the half cells that hold it.
  std::vector<std::uint32_t> cell_begin_;
  std::vector<std::uint8_t> pair_entry_;
  std::vector<std::uint32_t> pair_count_;
  std::vector<std::uint32_t> entry_begin_;
  std::vector<std::uint32_t> entry_cell_;
  std::vector<std::uint32_t> entry_count_;
  std::vector<std::uint32_t> cell_area_;    // pixels covered
  std::vector<std::uint64_t> reciprocal_;   // 2^40 / pixels covered, rounded up
  std::vector<std::uint16_t> cell_column_;  // the terminal cell a half cell is in
  std::vector<std::uint16_t> cell_row_;
  // Per half cell the sums of red, green and blue over its pixels, packed in
  // 21 bits each (wide enough while a half cell covers at most kPackedArea
  // pixels; beyond, each changed half cell is added up anew), and its
  // terminal colour.
  std::vector<std::uint64_t> sums_;
  bool packed_ = true;
  std::vector<std::uint32_t> cell_colour_;
  std::array<std::uint64_t, 256> packed_rgb_{};
  bool built_ = false;
  AdapterChanges changes_;
  std::array<Rgb, 256> last_rgb_{};

  // What the terminal shows now, and where its cursor and pen stand.
  std::vector<Look> shown_;
  // Per row the columns that may have changed since the last frame (none when hi < lo).
  std::vector<int> row_lo_, row_hi_;
  int cursor_column_ = -1, cursor_row_ = -1;
  std::uint32_t pen_fg_ = 0, pen_bg_ = 0;
  std::vector<char> scratch_;
};

}  // namespace vulqa

// The half-block renderer: each terminal cell shows two
// picture rows with the upper-half-block character, the upper half in the
// foreground colour and the lower half in the background colour. The picture
// keeps the 4:3 shape of a VGA monitor, centred, with black around it; text
// the BIOS drew over the picture sits on top from the top-left corner.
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
#include "hosts/terminal/renderer.h"
#include "machine/vga.h"

namespace vulqa {
// The entry of the 256-colour set (its 6 x 6 x 6 cube or its grey ramp,
// 16..255) nearest to `rgb`; the first sixteen differ between terminals and
// are never used.
std::uint8_t Nearest256(Rgb rgb);
// The colour of an entry 16..255 of the 256-colour set.
Rgb Palette256Colour(std::uint8_t index);

class HalfBlockRenderer final : public TerminalRenderer {
 public:
  // Where the picture stands on the terminal, in cells across and half cells down.
  struct Area {
    int left = 0, top_half = 0, width = 0, height_halves = 0;
  };

  explicit HalfBlockRenderer(TerminalColours colours) : colours_(colours) {}

  void Resize(int columns, int rows) override;
  void Invalidate() override;
  // Sends only the cells whose look changed: nothing at all when none did.
  void Frame(const Vga& vga, std::string& out) override;
  void Park(int column, int row, std::string& out) override;

  int Columns() const { return columns_; }
  int Rows() const override { return rows_; }
  Area PictureArea() const { return area_; }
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
  void WriteRow(int row, const TextScreen& text, bool full, Writer& writer);
  void SumAll();
  void SumEntry(std::size_t entry, Rgb was, Rgb now);
  void SumCell(std::size_t cell);
  void MarkRow(int row, int lo, int hi);
  std::uint32_t CellColour(std::size_t cell) const;
  std::uint32_t HalfColour(int column, int half_row) const;

  void Emit(int column, int row, const Look& look, Writer& out);
  void MoveTo(int column, int row, Writer& out);
  void SetPen(std::uint32_t fg, std::uint32_t bg, Writer& out);

  TerminalColours colours_;
  int columns_ = 0, rows_ = 0;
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

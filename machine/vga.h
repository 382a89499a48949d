// The emulated display adapter as plain state: the colour table behind its
// three ports, the 320 x 200 frame buffer, the text screen and the video mode.
// It knows no host; hosts read it to draw, and compare the generation counters
// to find out whether anything changed since they last drew.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/colours.h"

namespace vulqa {

inline constexpr std::uint16_t DacReadIndex = 0x3C7;
inline constexpr std::uint16_t DacWriteIndex = 0x3C8;
inline constexpr std::uint16_t DacData = 0x3C9;

inline constexpr std::uint8_t PictureMode = 0x13;
inline constexpr std::uint8_t ColourTextMode = 0x03;

inline constexpr int PictureWidth = 320;
inline constexpr int PictureHeight = 200;
inline constexpr std::size_t FrameBufferSize = PictureWidth * PictureHeight;

// The frame buffer's 320 x 200 indices enlarged or reduced to width x height,
// for every host and file that shows the picture at another size: each pixel
// shows the source pixel under its centre, so that no colour is blended, every
// source pixel covers a block of whole pixels when enlarged, and the picture
// stays centred on itself (its first and last rows and columns alike).
std::vector<std::uint8_t> ScaleIndices(std::span<const std::uint8_t, FrameBufferSize> pixels, int width, int height);

// One character cell of a text screen.
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A grid of character cells with a cursor, written like the BIOS teletype:
// carriage return, line feed, wrap at the right edge, scroll at the bottom.
// In text mode it is what the screen shows; in picture mode it holds the text
// the BIOS drew over the picture (cells never written have character 0).
class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kMaxColumns = 80;

  void Reset(int columns, Cell blank);
  void Put(std::uint8_t character, std::uint8_t attribute);

  int Columns() const { return columns_; }
  int Rows() const { return kRows; }
  const Cell& At(int column, int row) const { return cells_[static_cast<std::size_t>(row * kMaxColumns + column)]; }
  int CursorColumn() const { return cursor_column_; }
  int CursorRow() const { return cursor_row_; }
  // The row's text up to its last non-blank, non-empty cell.
  std::string RowText(int row) const;

 private:
  void LineFeed();

  std::array<Cell, kRows * kMaxColumns> cells_{};
  Cell blank_{};
  int columns_ = kMaxColumns;
  int cursor_column_ = 0;
  int cursor_row_ = 0;
};

class Vga {
 public:
  Vga();

  // BIOS mode set. Picture mode 13h: frame buffer cleared, default palette,
  // cursor home. Text mode 3: 80 x 25 cells cleared to `attribute`, cursor home.
  void SetMode(std::uint8_t mode, std::uint8_t attribute = 0x07);
  std::uint8_t Mode() const { return mode_; }

  // Port access. Only the colour-table ports do anything; other ports read FFh.
  void Out(std::uint16_t port, std::uint8_t value) {
    switch (port) {
      case DacReadIndex:
        read_index_ = value;
        read_component_ = 0;
        break;
      case DacWriteIndex:
        write_index_ = value;
        write_component_ = 0;
        break;
      case DacData:
        // The adapter gathers red, green and blue and sets the entry with the
        // third write; then it moves on to the next entry by itself.
        latch_[write_component_] = value & 0x3F;
        if (++write_component_ == 3) {
          dac_[write_index_] = Colour{latch_[0], latch_[1], latch_[2]};
          write_component_ = 0;
          ++write_index_;
          ++dac_generation_;
        }
        break;
      default:
        break;
    }
  }

  std::uint8_t In(std::uint16_t port) {
    switch (port) {
      case DacData: {
        const Colour& c = dac_[read_index_];
        const std::uint8_t v = read_component_ == 0 ? c.red : read_component_ == 1 ? c.green : c.blue;
        if (++read_component_ == 3) {
          read_component_ = 0;
          ++read_index_;
        }
        return v;
      }
      case DacWriteIndex:
        return write_index_;
      default:
        return 0xFF;
    }
  }

  // The frame buffer, for the program to write. Handing it out counts as a
  // change: every write to it happens before the next time a host looks.
  std::span<std::uint8_t, FrameBufferSize> FrameBufferForWriting() { return RowsForWriting(0, PictureHeight); }
  // Rows `first` to `first + count - 1` of it alone (clamped to the 200), so
  // that the other rows count as unchanged.
  std::span<std::uint8_t, FrameBufferSize> RowsForWriting(int first, int count) {
    ++frame_generation_;
    const int from = std::clamp(first, 0, PictureHeight), to = std::clamp(first + count, from, PictureHeight);
    std::fill(row_generation_.begin() + from, row_generation_.begin() + to, frame_generation_);
    return frame_buffer_;
  }
  std::span<const std::uint8_t, FrameBufferSize> FrameBuffer() const { return frame_buffer_; }

  const ColourTable& Colours() const { return dac_; }
  static const ColourTable& DefaultPalette();

  TextScreen& Text() { return text_; }
  const TextScreen& Text() const { return text_; }
  // Writes one character at the cursor (teletype), counted as a text change.
  void PutChar(std::uint8_t character, std::uint8_t attribute) {
    text_.Put(character, attribute);
    ++text_generation_;
  }

  // Counters that move whenever the colour table, the frame buffer, the text
  // or the mode changed; a host redraws when any of them differs.
  std::uint64_t DacGeneration() const { return dac_generation_; }
  std::uint64_t FrameGeneration() const { return frame_generation_; }
  std::uint64_t TextGeneration() const { return text_generation_; }
  std::uint64_t ModeGeneration() const { return mode_generation_; }
  // The frame generation at which row `row` (0..199) was last handed out
  // for writing: the rows whose pixels may differ from a frame drawn at
  // FrameGeneration() g are those with a row generation above g.
  std::uint64_t RowGeneration(int row) const { return row_generation_[static_cast<std::size_t>(row)]; }

 private:
  ColourTable dac_{};
  std::array<std::uint8_t, FrameBufferSize> frame_buffer_{};
  TextScreen text_{};
  std::uint8_t mode_ = ColourTextMode;
  std::uint8_t read_index_ = 0, write_index_ = 0;
  std::uint8_t read_component_ = 0, write_component_ = 0;
  std::array<std::uint8_t, 3> latch_{};
  std::uint64_t dac_generation_ = 0, frame_generation_ = 0, text_generation_ = 0, mode_generation_ = 0;
  std::array<std::uint64_t, PictureHeight> row_generation_{};
};

// The frame buffer through the colour table as 32-bit pixels 0xAARRGGBB
// (alpha FFh), 320 per row, 200 rows, into `out`.
void ConvertToRgb32(const Vga& vga, std::span<std::uint32_t, FrameBufferSize> out);

}  // namespace vulqa

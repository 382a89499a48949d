// The ways a terminal can show the adapter's picture, behind one interface:
// half-block cells everywhere, and real pixels where the terminal takes
// images (each protocol a row of hosts/terminal/protocols.h, and a file of
// its own). The terminal host holds one of them: it asks it whether a frame
// is due (the picture keeps the host's one record of what changed) and how
// long the terminal needs for the last one, and writes the bytes it appends
// without knowing them. Also here, what the images share: their place, the
// pixels scaled to it, the text drawn over them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/clock.h"
#include "hosts/host.h"
#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/sequences.h"
#include "machine/vga.h"

namespace vulqa {

// The largest cell a font makes, in pixels either way: a cell size beyond it
// (or below one pixel) is no cell size at all, and the picture is the cells.
constexpr int kLargestCell = 512;
constexpr bool PlausibleCell(int width, int height) {
  return width >= 1 && width <= kLargestCell && height >= 1 && height <= kLargestCell;
}

// The terminal's size: cells, and a cell's size in pixels (0 when unknown).
struct TerminalGeometry {
  int columns = 80, rows = 24;
  int cell_width = 0, cell_height = 0;
  friend bool operator==(const TerminalGeometry&, const TerminalGeometry&) = default;
};

class TerminalPicture {
 public:
  virtual ~TerminalPicture() = default;

  // A new size draws everything anew.
  virtual void Resize(const TerminalGeometry& geometry) = 0;
  // What the terminal shows is unknown (it was suspended): the next frame draws all of it.
  virtual void Invalidate() = 0;
  // Whether the adapter changed since the last Frame: the one record a
  // terminal host keeps of what it drew, so that it knows when a frame is due.
  virtual bool Changed(const Vga& vga) const = 0;
  // Appends the bytes that bring the terminal to the adapter's picture and
  // the text drawn over it; nothing when nothing changed.
  virtual void Frame(const Vga& vga, std::string& out) = 0;
  // How long the terminal needs for the last frame beyond reading it: the
  // next frame waits at least this long after it (and never less than the
  // host's own beat). Most terminals draw a frame as fast as they read it.
  virtual Clock::Duration LastFrameNeeds() const { return Clock::Duration::zero(); }
  // Appends the bytes that take away whatever the terminal keeps besides its
  // cells (an image), before the screen is cleared or the program ends.
  virtual void Remove(std::string& /*out*/) {}
  // The program ends in picture mode: appends the bytes that leave what is
  // to stay (the text drawn over the picture) with the cursor shown at
  // (column, row) and the rest of that row cleared.
  virtual void Park(const Vga& vga, int column, int row, std::string& out) = 0;
  virtual int Rows() const = 0;
  // Appends the bytes that move what the terminal shows up into its
  // scrollback before the picture is first drawn: from the last row, a line
  // feed for each row the picture may use (at most as many as cells are
  // drawn in a huge terminal); a terminal taller than that is then cleared.
  virtual void MakeRoom(std::string& out) const {
    AppendMakeRoom(Rows(), std::min(Rows(), HalfBlockRenderer::kMaxRows), out);
  }
};

// The picture in half-block cells, which every terminal shows.
std::unique_ptr<TerminalPicture> MakeCellPicture(TerminalColours colours);

// Where an image of the picture stands: its size in pixels (4:3, as large
// as fits) and its top-left corner as a cell plus an offset in pixels.
struct ImagePlace {
  int width = 0, height = 0;
  int column = 0, row = 0;
  int x_offset = 0, y_offset = 0;
  friend bool operator==(const ImagePlace&, const ImagePlace&) = default;
};
// The place in `rows` rows of the terminal (a terminal that scrolls after
// an image is given one row fewer); `whole_cells` puts the corner on a cell's
// corner, for terminals that cannot offset an image within a cell.
ImagePlace PlaceImage(const TerminalGeometry& geometry, int rows, bool whole_cells);

// What the images have in common, whichever way they go to the terminal:
// the place at 4:3, the pixels scaled to it once for every new picture or
// place, and a frame only when the pixels, the colours the image uses or the
// text over it changed; each frame the whole image, on black the first time.
class ImagePicture : public TerminalPicture {
 public:
  void Resize(const TerminalGeometry& geometry) final;
  void Invalidate() final { full_ = true; }
  bool Changed(const Vga& vga) const final { return changes_.Since(vga).Any(); }
  void Frame(const Vga& vga, std::string& out) final;
  void Remove(std::string& out) final;
  void Park(const Vga& vga, int column, int row, std::string& out) final;
  int Rows() const final { return geometry_.rows; }

 protected:
  // Where the image stands in a terminal of `geometry`.
  virtual ImagePlace Place(const TerminalGeometry& geometry) const = 0;
  // The picture's colour indices at the place's size: a new picture or place.
  virtual void Build(std::vector<std::uint8_t> indices) = 0;
  // Whether the image drawn in `shown` looks the same in `colours`.
  virtual bool LooksTheSame(const ColourTable& shown, const ColourTable& colours) const { return shown == colours; }
  // The image at the cursor, in `colours`.
  virtual void Image(const ColourTable& colours, std::string& out) = 0;
  // Takes the image off a terminal that keeps images apart from its cells.
  virtual void Erase(std::string& /*out*/) {}
  // Whatever a terminal needs besides its cells cleared in black for the
  // screen around the image to be black; drawn with every full frame.
  virtual void Backdrop(const TerminalGeometry& /*geometry*/, std::string& /*out*/) {}

  const ImagePlace& Placed() const { return place_; }
  // The bytes of the last frame, all of them: the terminal reads them all.
  std::size_t LastFrameSize() const { return last_frame_size_; }

 private:
  TerminalGeometry geometry_{0, 0, 0, 0};
  ImagePlace place_{};
  bool built_ = false, full_ = true;
  AdapterChanges changes_;
  ColourTable shown_{};
  std::size_t last_frame_size_ = 0;
};

}  // namespace vulqa

#include "hosts/terminal/picture.h"

#include <algorithm>
#include <string_view>

#include "hosts/terminal/sequences.h"

namespace vulqa {

namespace {

// The largest image sent: beyond it, the picture stands smaller and centred.
// Every frame sends the whole image again, and a terminal's images have
// limits of their own (xterm's default is 1000 x 1000).
constexpr int kMaxImageWidth = 1000;
constexpr int kMaxImageHeight = 750;

// The screen black around the picture (the cube's black, the same in every
// terminal), blanked as kEraseScreen does it, the cursor hidden.
constexpr std::string_view kHideCursorBlackPen = "\x1b[?25l\x1b[0;48;5;16m";
constexpr std::string_view kPenReset = "\x1b[0m";
constexpr std::string_view kBlackScreen = JoinedSequences<kHideCursorBlackPen, kEraseScreen, kPenReset>::kValue;

// The text the BIOS drew over the picture, as characters at their cells in
// the terminal's own colours: appended to `out`.
void TextOverPicture(const Vga& vga, const TerminalGeometry& geometry, std::string& out) {
  const TextScreen& text = vga.Text();
  const int rows = std::min(geometry.rows, text.Rows()), columns = std::min(geometry.columns, text.Columns());
  bool pen = false;
  for (int row = 0; row < rows; ++row) {
    int column = 0;
    while (column < columns) {
      if (text.At(column, row).character == 0) {
        ++column;
        continue;
      }
      if (!pen) out += "\x1b[0m";
      pen = true;
      out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
      for (; column < columns && text.At(column, row).character != 0; ++column) {
        const std::uint8_t c = text.At(column, row).character;
        out += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
      }
    }
  }
}

class CellPicture final : public TerminalPicture {
 public:
  explicit CellPicture(TerminalColours colours) : renderer_(colours) {}
  void Resize(const TerminalGeometry& g) override { renderer_.Resize(g.columns, g.rows, g.cell_width, g.cell_height); }
  void Invalidate() override { renderer_.Invalidate(); }
  bool Changed(const Vga& vga) const override { return renderer_.Changed(vga); }
  void Frame(const Vga& vga, std::string& out) override { renderer_.Frame(vga, out); }
  void Park(const Vga&, int column, int row, std::string& out) override { renderer_.Park(column, row, out); }
  int Rows() const override { return renderer_.Rows(); }
  void MakeRoom(std::string& out) const override { renderer_.MakeRoom(out); }

 private:
  HalfBlockRenderer renderer_;
};

}  // namespace

void ImagePicture::Resize(const TerminalGeometry& geometry) {
  if (geometry == geometry_) return;
  geometry_ = geometry;
  place_ = Place(geometry);
  built_ = false;
  full_ = true;
}

void ImagePicture::Frame(const Vga& vga, std::string& out) {
  // Taken even where nothing can be drawn: the host asks Changed() until a
  // frame has seen the adapter as it is.
  const AdapterChanges::Change change = changes_.Since(vga);
  changes_.Drawn(vga);
  last_frame_size_ = 0;
  if (place_.width <= 0 || place_.height <= 0) return;
  bool send = full_ || change.text;
  if (!built_ || change.pixels) {
    built_ = true;
    Build(ScaleIndices(vga.FrameBuffer(), place_.width, place_.height));
    send = true;
  }
  // A colour table that shows the image as it stands sends nothing.
  if (!send && (!change.colours || LooksTheSame(shown_, vga.Colours()))) return;
  const std::size_t start = out.size();
  shown_ = vga.Colours();
  out += kSyncBegin;
  if (full_) {
    out += kBlackScreen;
    Backdrop(geometry_, out);
  }
  full_ = false;
  out += "\x1b[" + std::to_string(place_.row + 1) + ";" + std::to_string(place_.column + 1) + "H";
  Image(shown_, out);
  TextOverPicture(vga, geometry_, out);
  out += kParkBetweenFrames;
  out += kSyncEnd;
  last_frame_size_ = out.size() - start;
}

void ImagePicture::Remove(std::string& out) {
  Erase(out);
  full_ = true;
}

void ImagePicture::Park(const Vga& vga, int column, int row, std::string& out) {
  // Clearing the screen also overwrites an image that lies in the cells.
  Remove(out);
  out += "\x1b[0m";
  out += kEraseScreen;
  TextOverPicture(vga, geometry_, out);
  out += "\x1b[0m\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H\x1b[K\x1b[?25h";
}

std::unique_ptr<TerminalPicture> MakeCellPicture(TerminalColours colours) {
  return std::make_unique<CellPicture>(colours);
}

ImagePlace PlaceImage(const TerminalGeometry& g, int rows, bool whole_cells) {
  ImagePlace place;
  if (!PlausibleCell(g.cell_width, g.cell_height) || g.columns <= 0 || rows <= 0) return place;
  const int width = g.columns * g.cell_width, height = rows * g.cell_height;
  // 4:3 as the window shows it, then no larger than an image is sent.
  const ScreenRect fit = FourByThreeArea(width, height);
  place.width = fit.width;
  place.height = fit.height;
  if (place.width > kMaxImageWidth || place.height > kMaxImageHeight) {
    place.width = kMaxImageWidth;
    place.height = kMaxImageHeight;
  }
  int left = (width - place.width) / 2, top = (height - place.height) / 2;
  if (whole_cells) {
    left -= left % g.cell_width;
    top -= top % g.cell_height;
  }
  place.column = left / g.cell_width;
  place.x_offset = left % g.cell_width;
  place.row = top / g.cell_height;
  place.y_offset = top % g.cell_height;
  return place;
}

}  // namespace vulqa

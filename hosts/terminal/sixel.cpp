#include "hosts/terminal/sixel.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vulqa {

namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kBlackScreen = "\x1b[?25l\x1b[0;48;5;16m\x1b[H\x1b[2J\x1b[0m";

void AppendRun(std::string& out, int count, char sixel) {
  if (count > 3) {
    out += '!';
    out += std::to_string(count);
    out += sixel;
  } else {
    out.append(static_cast<std::size_t>(count), sixel);
  }
}

int Percent(std::uint8_t v6) { return (v6 * 100 + 31) / 63; }

class SixelPicture final : public TerminalPicture {
 public:
  void Resize(const TerminalGeometry& geometry) override {
    if (geometry == geometry_) return;
    geometry_ = geometry;
    // On a cell's corner, and clear of the last row: a sixel image that
    // reaches it scrolls the screen.
    place_ = PlaceImage(geometry, geometry.rows - 1, true);
    built_ = false;
    full_ = true;
  }
  void Invalidate() override { full_ = true; }
  int Rows() const override { return geometry_.rows; }

  void Frame(const Vga& vga, std::string& out) override {
    if (place_.width <= 0 || place_.height <= 0) return;
    if (!built_ || vga.FrameGeneration() != frame_generation_) {
      built_ = true;
      frame_generation_ = vga.FrameGeneration();
      const std::vector<std::uint8_t> indices = ScaleIndices(vga, place_.width, place_.height);
      used_.fill(false);
      for (std::uint8_t i : indices) used_[i] = true;
      bands_ = SixelBands(indices.data(), place_.width, place_.height);
      dac_generation_ = ~0ull;
    }
    if (!full_ && vga.DacGeneration() == dac_generation_ && vga.TextGeneration() == text_generation_) return;
    if (!full_ && vga.TextGeneration() == text_generation_ && Same(vga.Colours())) {
      dac_generation_ = vga.DacGeneration();
      return;
    }
    dac_generation_ = vga.DacGeneration();
    text_generation_ = vga.TextGeneration();
    shown_colours_ = vga.Colours();

    out += kSyncBegin;
    if (full_) out += kBlackScreen;
    full_ = false;
    out += "\x1b[" + std::to_string(place_.row + 1) + ";" + std::to_string(place_.column + 1) + "H";
    // Pixels of aspect 1:1, the image's size given, untouched pixels left as
    // they are (P2 = 1): every pixel is drawn anyway.
    out += "\x1bP0;1;0q\"1;1;" + std::to_string(place_.width) + ";" + std::to_string(place_.height);
    AppendSixelRegisters(shown_colours_, used_, out);
    out += bands_;
    out += "\x1b\\";
    TextOverPicture(vga, geometry_, out);
    out += kSyncEnd;
  }

  void Remove(std::string&) override { full_ = true; }

  void Park(const Vga& vga, int column, int row, std::string& out) override {
    // Clearing the screen overwrites the image.
    out += "\x1b[0m\x1b[H\x1b[2J";
    TextOverPicture(vga, geometry_, out);
    out += "\x1b[0m\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H\x1b[K\x1b[?25h";
    full_ = true;
  }

 private:
  bool Same(const ColourTable& colours) const {
    for (std::size_t e = 0; e < 256; ++e) {
      if (used_[e] && !(colours[e] == shown_colours_[e])) return false;
    }
    return true;
  }

  TerminalGeometry geometry_{0, 0, 0, 0};
  ImagePlace place_{};
  bool built_ = false, full_ = true;
  std::uint64_t frame_generation_ = 0, dac_generation_ = ~0ull, text_generation_ = ~0ull;
  ColourTable shown_colours_{};
  std::array<bool, 256> used_{};
  std::string bands_;
};

}  // namespace

void AppendSixelRegisters(const ColourTable& colours, const std::array<bool, 256>& used, std::string& out) {
  for (std::size_t e = 0; e < 256; ++e) {
    if (!used[e]) continue;
    const Colour& c = colours[e];
    out += '#';
    out += std::to_string(e);
    out += ";2;";
    out += std::to_string(Percent(c.red));
    out += ';';
    out += std::to_string(Percent(c.green));
    out += ';';
    out += std::to_string(Percent(c.blue));
  }
}

std::string SixelBands(const std::uint8_t* indices, int width, int height) {
  std::string out;
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> bits(256 * w);
  std::vector<int> first(256), last(256);
  for (int top = 0; top < height; top += 6) {
    std::fill(bits.begin(), bits.end(), 0);
    std::fill(first.begin(), first.end(), width);
    std::fill(last.begin(), last.end(), -1);
    for (int dy = 0; dy < 6 && top + dy < height; ++dy) {
      const std::uint8_t* row = indices + static_cast<std::size_t>(top + dy) * w;
      for (int x = 0; x < width; ++x) {
        const std::uint8_t e = row[x];
        bits[e * w + static_cast<std::size_t>(x)] |= static_cast<std::uint8_t>(1u << dy);
        first[e] = std::min(first[e], x);
        last[e] = std::max(last[e], x);
      }
    }
    bool any = false;
    for (int e = 0; e < 256; ++e) {
      if (last[e] < 0) continue;
      if (any) out += '$';  // back to the band's left edge for the next register
      any = true;
      out += '#';
      out += std::to_string(e);
      const std::uint8_t* line = bits.data() + static_cast<std::size_t>(e) * w;
      int x = 0;
      // Up to its first pixel in one skip, then runs of one sixel.
      if (first[e] > 0) AppendRun(out, first[e], '?');
      x = first[e];
      while (x <= last[e]) {
        int run = 1;
        while (x + run <= last[e] && line[x + run] == line[x]) ++run;
        AppendRun(out, run, static_cast<char>('?' + line[x]));
        x += run;
      }
    }
    if (top + 6 < height) out += '-';
  }
  return out;
}

std::unique_ptr<TerminalPicture> MakeSixelPicture() { return std::make_unique<SixelPicture>(); }

}  // namespace vulqa

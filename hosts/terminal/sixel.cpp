#include "hosts/terminal/sixel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vulqa {

namespace {

// The band data of width x height indices standing `left` columns and
// `top` rows into the image, nothing drawn before them: for every band of
// six rows, the stretches where each register has pixels, run-length encoded
// and packed into as few passes from left to right as the band allows.
std::string SixelBands(const std::uint8_t* indices, int width, int height, int left = 0, int top = 0);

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

// A sixel frame is the whole image, and the terminal's work is its parsing:
// xterm spends about 12 ms on each 210 KB frame of a 624 x 468 picture, far
// longer than it takes to read it, so the output queue empties long before
// the frame is drawn. Frames are spaced by their size instead, at most this
// many bytes a second (fewer frames, the colours of each its moment's).
constexpr std::int64_t kSixelBytesPerSecond = 3'000'000;

// Register definitions "#n;2;r;g;b" (percent) for every entry `used` marks.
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

ImagePlace SixelPlace(const TerminalGeometry& g) {
  ImagePlace place = PlaceImage(g, g.rows, false);
  const int above_last = (g.rows - 1) * g.cell_height;
  if (place.width <= 0 || place.row * g.cell_height + place.y_offset + place.height <= above_last) return place;
  place = PlaceImage(g, g.rows - 1, false);
  if (place.width <= 0) return place;
  const int top = std::min((g.rows * g.cell_height - place.height) / 2, above_last - place.height);
  place.row = top / g.cell_height;
  place.y_offset = top % g.cell_height;
  return place;
}

class SixelPicture final : public ImagePicture {
 private:
  ImagePlace Place(const TerminalGeometry& geometry) const override { return SixelPlace(geometry); }

  void Build(std::vector<std::uint8_t> indices) override {
    used_.fill(false);
    for (std::uint8_t i : indices) used_[i] = true;
    const ImagePlace& p = Placed();
    bands_ = SixelBands(indices.data(), p.width, p.height, p.x_offset, p.y_offset);
  }

  // Only the registers the image uses count.
  bool LooksTheSame(const ColourTable& shown, const ColourTable& colours) const override {
    for (std::size_t e = 0; e < 256; ++e) {
      if (used_[e] && !(colours[e] == shown[e])) return false;
    }
    return true;
  }

  void Image(const ColourTable& colours, std::string& out) override {
    // Pixels of aspect 1:1, the image's size given, untouched pixels left as
    // they are (P2 = 1): the offsets within the cell are part of the image,
    // never drawn, and the black cells under them show there.
    const ImagePlace& p = Placed();
    out += "\x1bP0;1;0q\"1;1;" + std::to_string(p.x_offset + p.width) + ";" + std::to_string(p.y_offset + p.height);
    AppendSixelRegisters(colours, used_, out);
    out += bands_;
    out += "\x1b\\";
  }

  Clock::Duration LastFrameNeeds() const override {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(LastFrameSize()) * 1'000'000'000 / kSixelBytesPerSecond);
  }

  std::array<bool, 256> used_{};
  std::string bands_;
};

}  // namespace

// A band is written as a few passes from left to right, not as one line per
// register: each stretch of columns where a register has pixels is a
// segment, and a pass takes the segments one after another, each behind
// the register's selection and a skip over the columns between them. The
// registers' pixels are disjoint, so the order paints nothing twice, and a
// pass ends only where the next segment would start left of it. On pictures
// of bands and gradients a register crosses a band a few times and most
// columns hold two or three registers: this saves the return to the band's
// edge and the long skip from it for every register, about a third of the
// bytes of one line per register.
namespace {
std::string SixelBands(const std::uint8_t* indices, int width, int height, int left, int top) {
  std::string out;
  // The image's columns: the undrawn ones on the left, then the picture's.
  const auto w = static_cast<std::size_t>(left + width);
  const int image_height = top + height;
  std::vector<std::uint8_t> bits(256 * w);
  std::vector<int> first(256), last(256);
  struct Segment {
    int start, end;  // columns [start, end)
    int colour;
  };
  std::vector<Segment> segments;
  std::vector<bool> taken;
  int current = -1;  // the selection carries over passes and bands
  for (int band = 0; band < image_height; band += 6) {
    std::fill(bits.begin(), bits.end(), 0);
    std::fill(first.begin(), first.end(), left + width);
    std::fill(last.begin(), last.end(), -1);
    for (int dy = 0; dy < 6 && band + dy < image_height; ++dy) {
      const int y = band + dy - top;
      if (y < 0) continue;  // above the picture: nothing drawn
      const std::uint8_t* row = indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (int x = 0; x < width; ++x) {
        const std::uint8_t e = row[x];
        const int column = left + x;
        bits[e * w + static_cast<std::size_t>(column)] |= static_cast<std::uint8_t>(1u << dy);
        first[e] = std::min(first[e], column);
        last[e] = std::max(last[e], column);
      }
    }
    segments.clear();
    for (int e = 0; e < 256; ++e) {
      const std::uint8_t* line = bits.data() + static_cast<std::size_t>(e) * w;
      for (int x = first[e]; x <= last[e];) {
        if (line[x] == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x <= last[e] && line[x] != 0) ++x;
        segments.push_back({start, x, e});
      }
    }
    std::stable_sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
    taken.assign(segments.size(), false);
    // Each pass takes, from its left, the first segment not yet written that
    // starts at or right of where it stands: as many passes as a column has
    // registers at most, six.
    std::size_t left = segments.size();
    std::size_t from = 0;  // every segment before it is written
    bool first_pass = true;
    while (left > 0) {
      if (!first_pass) out += '$';
      first_pass = false;
      int x = 0;
      while (from < segments.size() && taken[from]) ++from;
      for (std::size_t i = from; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (taken[i] || s.start < x) continue;
        taken[i] = true;
        --left;
        if (s.colour != current) {
          current = s.colour;
          out += '#';
          out += std::to_string(current);
        }
        if (s.start > x) AppendRun(out, s.start - x, '?');
        const std::uint8_t* line = bits.data() + static_cast<std::size_t>(s.colour) * w;
        for (x = s.start; x < s.end;) {
          int run = 1;
          while (x + run < s.end && line[x + run] == line[x]) ++run;
          AppendRun(out, run, static_cast<char>('?' + line[x]));
          x += run;
        }
      }
    }
    if (band + 6 < image_height) out += '-';
  }
  return out;
}
}  // namespace

std::unique_ptr<TerminalPicture> MakeSixelPicture(TerminalColours /*colours*/) { return std::make_unique<SixelPicture>(); }

}  // namespace vulqa

// The terminal renderer, played into the model terminal of the renderer's
// unit test, for any size from nothing up to 400 x 200 cells and any run of
// changes: colours, pixels, text, new sizes, a terminal that lost its picture.
//
// Properties, after every frame: the model terminal takes every byte, the
// frame is one synchronized update with the cursor hidden; every half cell
// shows the average of the pixels under it (summed here, independently of
// the renderer's running sums) or, where the BIOS wrote text, that text in
// the terminal's own colours; the picture stands centred at 4:3 and as large
// as the room allows; a frame with nothing changed sends nothing.
//
// Uses: hosts/terminal/half_blocks.h, machine/vga.h, tests/model_terminal.h.
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/check.h"
#include "hosts/terminal/half_blocks.h"
#include "machine/vga.h"
#include "tests/model_terminal.h"

namespace vulqa::fuzz {
namespace {

using testing::ExpectedHalf;
using testing::kDefault;
using testing::ModelTerminal;

constexpr int kMostColumns = 400, kMostRows = 200;
// Half of the sizes at most a common terminal's, where a run is many times faster.
constexpr int kCommonColumns = 80, kCommonRows = 50;
constexpr int kMostFrames = 6;

int Size(Input& input, int common, int most) {
  const int v = input.Word();
  return v & 0x8000 ? (v & 0x7FFF) % (most + 1) : v % (common + 1);
}

std::string At(int column, int half_row) { return " at " + std::to_string(column) + "," + std::to_string(half_row); }

void CheckArea(const HalfBlockRenderer& renderer) {
  // A terminal without cells draws nothing, and its area is left as it was.
  if (renderer.Columns() == 0 || renderer.Rows() == 0) return;
  const HalfBlockRenderer::Area a = renderer.PictureArea();
  // The room the picture may take: the whole terminal.
  const int room_width = renderer.Columns(), room_halves = 2 * renderer.Rows();
  Check(a.width >= 0 && a.height_halves >= 0 && a.width <= room_width && a.height_halves <= room_halves,
        "the picture is larger than the terminal");
  Check(a.width == room_width || a.height_halves == room_halves, "the picture does not fill the room it has");
  Check(std::abs(3 * a.width - 4 * a.height_halves) <= 4, "the picture is not 4:3");
  Check(a.left >= 0 && a.left + a.width <= renderer.Columns() && std::abs(2 * a.left - (room_width - a.width)) <= 1,
        "the picture is not centred across");
  Check(a.top_half >= 0 && a.top_half + a.height_halves <= 2 * renderer.Rows() &&
            std::abs(2 * a.top_half - (room_halves - a.height_halves)) <= 1,
        "the picture is not centred down");
}

void CheckShows(const ModelTerminal& terminal, const HalfBlockRenderer& renderer, const Vga& vga,
                TerminalColours colours) {
  const TextScreen& text = vga.Text();
  for (int row = 0; row < renderer.Rows(); ++row) {
    for (int column = 0; column < renderer.Columns(); ++column) {
      const bool in_text = row < text.Rows() && column < text.Columns();
      const std::uint8_t character = in_text ? text.At(column, row).character : 0;
      if (character != 0) {
        const char glyph = character >= 0x20 && character <= 0x7E ? static_cast<char>(character) : '?';
        Check(terminal.At(column, row).glyph == std::string(1, glyph), [&] { return "text is not shown as it is" + At(column, row * 2); });
        Check(terminal.Half(column, row * 2) == kDefault && terminal.Half(column, row * 2 + 1) == kDefault,
              [&] { return "text is not in the terminal's own colours" + At(column, row * 2); });
        continue;
      }
      for (int half = row * 2; half <= row * 2 + 1; ++half) {
        const std::int64_t want = ExpectedHalf(vga, renderer.PictureArea(), column, half, colours);
        Check(terminal.Half(column, half) == want, [&] { return "a half cell does not show the average of its pixels" + At(column, half); });
        Check(renderer.HalfCellColour(column, half) == static_cast<Rgb>(want),
              [&] { return "the renderer's own idea of a half cell is not its average" + At(column, half); });
      }
    }
  }
}

void SetEntry(Vga& vga, std::uint8_t entry, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  vga.Out(DacWriteIndex, entry);
  vga.Out(DacData, r);
  vga.Out(DacData, g);
  vga.Out(DacData, b);
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  Input input(data, size);
  const TerminalColours colours = input.Byte() & 1 ? TerminalColours::kTrueColour : TerminalColours::kPalette256;
  Vga vga;
  vga.SetMode(PictureMode);
  // A start that is not flat: a colour table and pixels from a seed, so that
  // averages mix different colours before any change.
  std::uint32_t seed = input.Word() | 1u;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<std::uint8_t>(seed >> 16); };
  for (int e = 0; e < 256; ++e) SetEntry(vga, static_cast<std::uint8_t>(e), next(), next(), next());
  {
    const int period = 1 + input.Byte();
    auto frame = vga.FrameBufferForWriting();
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>((i % static_cast<std::size_t>(period)) * 37 + i / 977);
  }

  HalfBlockRenderer renderer(colours);
  renderer.Resize(Size(input, kCommonColumns, kMostColumns), Size(input, kCommonRows, kMostRows));
  auto terminal = std::make_unique<ModelTerminal>(renderer.Columns(), renderer.Rows(), colours);
  std::string bytes;

  const auto frame = [&] {
    bytes.clear();
    renderer.Frame(vga, bytes);
    Check(terminal->Feed(bytes), [&] { return "the terminal cannot take the frame: " + terminal->Problem(); });
    if (!bytes.empty()) {
      Check(bytes.starts_with("\x1b[?2026h") && bytes.ends_with("\x1b[?2026l"), "a frame is not one synchronized update");
      Check(terminal->sync_depth == 0, "synchronized updates do not pair");
      Check(!terminal->cursor_visible, "the cursor shows over the picture");
    }
    CheckArea(renderer);
    CheckShows(*terminal, renderer, vga, colours);
    bytes.clear();
    renderer.Frame(vga, bytes);
    Check(bytes.empty(), "a frame with nothing changed sends bytes");
  };

  int frames = 0;
  while (input.Left() > 0 && frames < kMostFrames) {
    switch (input.Byte() % 8) {
      case 0: {  // one colour-table entry through the ports
        const std::uint8_t e = input.Byte(), r = input.Byte(), g = input.Byte(), b = input.Byte();
        SetEntry(vga, e, r, g, b);
        break;
      }
      case 1: {  // a rectangle of one index
        const int x0 = input.Upto(PictureWidth - 1), y0 = input.Upto(PictureHeight - 1);
        const int w = 1 + input.Upto(PictureWidth - 1), h = 1 + input.Upto(PictureHeight - 1);
        const std::uint8_t index = input.Byte();
        auto pixels = vga.FrameBufferForWriting();
        for (int y = y0; y < std::min(PictureHeight, y0 + h); ++y) {
          for (int x = x0; x < std::min(PictureWidth, x0 + w); ++x) pixels[static_cast<std::size_t>(y * PictureWidth + x)] = index;
        }
        break;
      }
      case 2:
        frame();
        ++frames;
        break;
      case 3: {  // a new size: the terminal may have lost everything
        const int columns = Size(input, kCommonColumns, kMostColumns);
        const int rows = Size(input, kCommonRows, kMostRows);
        if (columns != renderer.Columns() || rows != renderer.Rows()) {
          renderer.Resize(columns, rows);
          terminal = std::make_unique<ModelTerminal>(columns, rows, colours);
        }
        break;
      }
      case 4:  // back from a suspend: what the terminal shows is unknown
        renderer.Invalidate();
        terminal = std::make_unique<ModelTerminal>(renderer.Columns(), renderer.Rows(), colours);
        break;
      case 5: {  // text through the BIOS, any characters
        const std::string text = input.Bytes(input.Upto(40));
        for (char c : text) vga.PutChar(static_cast<std::uint8_t>(c), 0x07);
        break;
      }
      case 6: {  // every entry moves down one, as after a sweep of the cycling
        const ColourTable before = vga.Colours();
        for (int e = 0; e < 256; ++e) {
          const Colour& c = before[static_cast<std::size_t>((e + 1) % 256)];
          SetEntry(vga, static_cast<std::uint8_t>(e), c.red, c.green, c.blue);
        }
        break;
      }
      case 7:  // a mode set: picture mode clears everything, text mode shows the text screen
        vga.SetMode(input.Byte() & 1 ? PictureMode : ColourTextMode);
        break;
    }
  }
  frame();
  return 0;
}

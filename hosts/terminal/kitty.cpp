#include "hosts/terminal/kitty.h"

#include <algorithm>
#include <array>

#include "formats/png.h"

namespace vulqa {

namespace {

// One image id of our own, and one placement of it.
constexpr std::string_view kImageKeys = "i=7031,p=1,q=2";
// A second one for the black behind it: kitty leaves out the background
// colours of cells where an image lies under the text (z < 0), so cells
// cleared in black show the terminal's own background instead. One black
// pixel, stretched over every cell (c and r), lies under the picture.
constexpr std::string_view kBackdrop = "a=T,f=24,s=1,v=1,C=1,z=-2,i=7032,p=1,q=2";

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class KittyPicture final : public ImagePicture {
 public:
  explicit KittyPicture(KittyEscape escape) : escape_(escape) {}

 private:
  ImagePlace Place(const TerminalGeometry& geometry) const override {
    // iTerm2 places an image on a cell's corner and may scroll after one
    // that reaches the last row.
    return escape_ == KittyEscape::kKitty ? PlaceImage(geometry, geometry.rows, false)
                                          : PlaceImage(geometry, geometry.rows - 1, true);
  }

  // The pixels compressed once, and in base64 once: the part before them
  // (the palette chunk last) ends on a whole group of three bytes.
  void Build(std::vector<std::uint8_t> indices) override {
    png_ = PalettePng(indices, Placed().width, Placed().height, {.compression = PngCompression::kSmallest});
    tail_base64_.clear();
    AppendBase64(png_.Tail(), tail_base64_);
  }

  void Image(const ColourTable& colours, std::string& out) override {
    static_assert((PalettePng::HeadBytes(false) + PalettePng::PaletteChunkBytes(256)) % 3 == 0,
                  "the palette chunk ends on a group of three bytes");
    const std::array<std::uint8_t, 768> rgb = ColourTableRgb24(colours);
    payload_.clear();
    AppendBase64(png_.Head() + PalettePng::PaletteChunk(rgb), payload_);
    payload_ += tail_base64_;
    if (escape_ == KittyEscape::kKitty) {
      KittyImage(out);
    } else {
      // The PNG's size before base64, as iTerm2 wants it.
      const std::size_t size = png_.Head().size() + PalettePng::PaletteChunkBytes(256) + png_.Tail().size();
      out += "\x1b]1337;File=inline=1;size=" + std::to_string(size) +
             ";width=" + std::to_string(Placed().width) + "px;height=" + std::to_string(Placed().height) +
             "px;preserveAspectRatio=0;doNotMoveCursor=1:";
      out += payload_;
      out += '\a';
    }
  }

  void Erase(std::string& out) override {
    if (escape_ == KittyEscape::kKitty) out += "\x1b_Ga=d,d=I,i=7031,q=2\x1b\\\x1b_Ga=d,d=I,i=7032,q=2\x1b\\";
  }

  void Backdrop(const TerminalGeometry& geometry, std::string& out) override {
    if (escape_ != KittyEscape::kKitty || geometry.columns <= 0 || geometry.rows <= 0) return;
    out += "\x1b[1;1H";
    AppendKittyCommand(std::string(kBackdrop) + ",c=" + std::to_string(geometry.columns) +
                           ",r=" + std::to_string(geometry.rows),
                       "AAAA", out);
  }

  // The image under our id, in pieces; sent again under the same id it
  // replaces the one shown, and within one synchronized update nothing blinks.
  // It never moves the cursor (C=1), so the last row never scrolls, and it
  // lies under the text (z=-1).
  void KittyImage(std::string& out) const {
    std::string keys = "a=T,f=100,C=1,z=-1,X=" + std::to_string(Placed().x_offset) + ",Y=" + std::to_string(Placed().y_offset) + ",";
    keys += kImageKeys;
    AppendKittyCommand(keys, payload_, out);
  }

  KittyEscape escape_;
  PalettePng png_;
  std::string tail_base64_;
  std::string payload_;
};

}  // namespace

void AppendKittyCommand(std::string_view keys, std::string_view payload, std::string& out) {
  for (std::size_t at = 0; at < payload.size() || at == 0; at += kKittyChunk) {
    const bool last = at + kKittyChunk >= payload.size();
    out += "\x1b_G";
    if (at == 0) {
      out += keys;
      out += ',';
    }
    out += last ? "m=0;" : "m=1;";
    out += payload.substr(std::min(at, payload.size()), kKittyChunk);
    out += "\x1b\\";
  }
}

void AppendBase64(std::string_view bytes, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* at = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    *at++ = kBase64[v >> 18];
    *at++ = kBase64[v >> 12 & 63];
    *at++ = kBase64[v >> 6 & 63];
    *at++ = kBase64[v & 63];
  }
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (two ? std::uint32_t{in[i + 1]} << 8 : 0);
    *at++ = kBase64[v >> 18];
    *at++ = kBase64[v >> 12 & 63];
    *at++ = two ? kBase64[v >> 6 & 63] : '=';
    *at++ = '=';
  }
}

std::unique_ptr<TerminalPicture> MakeKittyPicture(KittyEscape escape) {
  return std::make_unique<KittyPicture>(escape);
}

}  // namespace vulqa

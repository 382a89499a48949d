#include "hosts/terminal/kitty.h"

#include <algorithm>
#include <array>

namespace vulqa {

namespace {

// One image id of our own, and one placement of it.
constexpr std::string_view kImageKeys = "i=7031,p=1,q=2";
// A second one for the black behind it: kitty leaves out the background
// colours of cells where an image lies under the text (z < 0), so cells
// cleared in black show the terminal's own background instead. One black
// pixel, stretched over every cell (c and r), lies under the picture.
constexpr std::string_view kBackdrop = "a=T,f=24,s=1,v=1,C=1,z=-2,i=7032,p=1,q=2";

// kitty takes a command's payload in pieces of at most this many base64 characters.
constexpr std::size_t kKittyChunk = 4096;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class KittyPicture final : public ImagePicture {
 private:
  ImagePlace Place(const TerminalGeometry& geometry) const override {
    return PlaceImage(geometry, geometry.rows, false);
  }

  void Build(std::vector<std::uint8_t> indices) override {
    png_.SetPixels(indices, Placed().width, Placed().height);
  }

  // The image under our id, in pieces; sent again under the same id it
  // replaces the one shown, and within one synchronized update nothing blinks.
  // It never moves the cursor (C=1), so the last row never scrolls, and it
  // lies under the text (z=-1).
  void Image(const ColourTable& colours, std::string& out) override {
    payload_.clear();
    png_.WriteBase64(colours, payload_);
    std::string keys = "a=T,f=100,C=1,z=-1,X=" + std::to_string(Placed().x_offset) + ",Y=" + std::to_string(Placed().y_offset) + ",";
    keys += kImageKeys;
    AppendKittyCommand(keys, payload_, out);
  }

  void Erase(std::string& out) override { out += "\x1b_Ga=d,d=I,i=7031,q=2\x1b\\\x1b_Ga=d,d=I,i=7032,q=2\x1b\\"; }

  void Backdrop(const TerminalGeometry& geometry, std::string& out) override {
    if (geometry.columns <= 0 || geometry.rows <= 0) return;
    out += "\x1b[1;1H";
    AppendKittyCommand(std::string(kBackdrop) + ",c=" + std::to_string(geometry.columns) +
                           ",r=" + std::to_string(geometry.rows),
                       "AAAA", out);
  }

  PngPayload png_;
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

void PngPayload::SetPixels(std::span<const std::uint8_t> indices, int width, int height) {
  png_ = PalettePng(indices, width, height, {.compression = PngCompression::kSmallest});
  tail_base64_.clear();
  AppendBase64(png_.Tail(), tail_base64_);
}

void PngPayload::WriteBase64(const ColourTable& colours, std::string& out) const {
  static_assert((PalettePng::HeadBytes(false) + PalettePng::PaletteChunkBytes(256)) % 3 == 0,
                "the palette chunk ends on a group of three bytes");
  const std::array<std::uint8_t, 768> rgb = ColourTableRgb24(colours);
  AppendBase64(png_.Head() + PalettePng::PaletteChunk(rgb), out);
  out += tail_base64_;
}

std::size_t PngPayload::FileBytes() const {
  return png_.Head().size() + PalettePng::PaletteChunkBytes(256) + png_.Tail().size();
}

std::unique_ptr<TerminalPicture> MakeKittyPicture(TerminalColours /*colours*/) {
  return std::make_unique<KittyPicture>();
}

}  // namespace vulqa

#include "hosts/terminal/iterm2.h"

#include <string>
#include <vector>

#include "hosts/terminal/kitty.h"

namespace vulqa {

namespace {

class Iterm2Picture final : public ImagePicture {
 private:
  // iTerm2 places an image on a cell's corner and may scroll after one that
  // reaches the last row.
  ImagePlace Place(const TerminalGeometry& geometry) const override {
    return PlaceImage(geometry, geometry.rows - 1, true);
  }

  void Build(std::vector<std::uint8_t> indices) override {
    png_.SetPixels(indices, Placed().width, Placed().height);
  }

  void Image(const ColourTable& colours, std::string& out) override {
    payload_.clear();
    png_.WriteBase64(colours, payload_);
    // The PNG's size before base64, as iTerm2 wants it.
    out += "\x1b]1337;File=inline=1;size=" + std::to_string(png_.FileBytes()) +
           ";width=" + std::to_string(Placed().width) + "px;height=" + std::to_string(Placed().height) +
           "px;preserveAspectRatio=0;doNotMoveCursor=1:";
    out += payload_;
    out += '\a';
  }

  PngPayload png_;
  std::string payload_;
};

}  // namespace

std::unique_ptr<TerminalPicture> MakeIterm2Picture(TerminalColours /*colours*/) {
  return std::make_unique<Iterm2Picture>();
}

}  // namespace vulqa

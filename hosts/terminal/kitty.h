// The picture as one image through the kitty graphics protocol, and the
// palette PNG it sends (which iTerm2's inline image sends too).
//
// The picture is a palette image whose indices stay still while the colours
// cycle, so it goes as a palette PNG: its pixel data, enlarged to the size it
// shows at, is compressed once, and each frame only the palette chunk in
// front of it is new. The image is sent at the very pixel size of its place,
// so the terminal scales nothing and every pixel stays sharp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/png.h"
#include "hosts/terminal/half_blocks.h"
#include "hosts/terminal/picture.h"
#include "machine/vga.h"

namespace vulqa {

// The palette PNG as kitty and iTerm2 send it, in base64: the pixels are
// compressed and encoded once, and each frame only the head and the palette
// chunk are encoded anew.
class PngPayload {
 public:
  // Compresses the pixels: width x height indices, row by row.
  void SetPixels(std::span<const std::uint8_t> indices, int width, int height);
  // The whole file with `colours` as its palette, in base64, appended to
  // `out`: the part after the palette is encoded once, as the palette chunk
  // ends on a whole group of three bytes.
  void WriteBase64(const ColourTable& colours, std::string& out) const;
  // The file's size in bytes, before base64.
  std::size_t FileBytes() const;

 private:
  PalettePng png_;
  std::string tail_base64_;
};

// `bytes` in base64 (with padding), appended. Exported for
// bench/kitty_stream.cpp too, whose RGB frames (the way the PNG was measured
// against) must be encoded as the program's own.
void AppendBase64(std::string_view bytes, std::string& out);

// The graphics command with `keys` (without m) and the base64 `payload`, in
// the pieces kitty takes: at most 4096 base64 characters each, all but the
// last marked m=1, the last m=0. Exported for bench/kitty_stream.cpp's RGB
// frames, and for the test of the pieces' edges, which a picture's payload
// can only reach at sizes it cannot be made to have.
void AppendKittyCommand(std::string_view keys, std::string_view payload, std::string& out);

// The picture as a palette PNG through kitty's graphics protocol. (RGB
// compressed anew every frame, which the PNG was measured against, lives on
// in bench/kitty_stream.cpp.)
std::unique_ptr<TerminalPicture> MakeKittyPicture(TerminalColours colours);

}  // namespace vulqa

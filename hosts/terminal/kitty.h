// The picture as one image in terminals that take images as files: the
// kitty graphics protocol and the iTerm2 inline-image escape.
//
// The picture is a palette image whose indices stay still while the colours
// cycle, so it goes as a palette PNG: its pixel data, enlarged to the size it
// shows at, is compressed once, and each frame only the palette chunk in
// front of it is new. The image is sent at the very pixel size of its place,
// so the terminal scales nothing and every pixel stays sharp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/picture.h"
#include "machine/vga.h"

namespace vulqa {

// `bytes` in base64 (with padding), appended: also the benchmark's RGB payload.
void AppendBase64(std::string_view bytes, std::string& out);

// kitty takes a command's payload in pieces of at most this many base64
// characters: all but the last marked m=1, the last m=0.
constexpr std::size_t kKittyChunk = 4096;
// The graphics command with `keys` (without m) and the base64 `payload`, in pieces.
void AppendKittyCommand(std::string_view keys, std::string_view payload, std::string& out);

enum class KittyEscape { kKitty, kIterm2 };

// The picture as a palette PNG, through kitty's graphics protocol or iTerm2's
// escape. (RGB compressed anew every frame, which the PNG was measured
// against, lives on in bench/kitty_stream.cpp.)
std::unique_ptr<TerminalPicture> MakeKittyPicture(KittyEscape escape);

}  // namespace vulqa

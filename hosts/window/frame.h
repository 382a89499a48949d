// One frame of the window, the same on either toolkit: what of the window's
// 32-bit pixels is drawn again, and what then goes to the screen. Each
// window gets its pixels and puts them its own way (SDL's surface, our
// shared image, a plain XImage); what they hold and which rectangles travel
// is decided here, once for both, and so is the window's size when it opens.
//
// A frame is drawn whole (the window black, the picture or nothing on it,
// and the whole window put) when the window asks for it (an expose, a
// resize, pixels that hold nothing of ours yet), the first time (the bars
// beside the 4:3 area not drawn yet), and when the area moved. Else only
// what changed is drawn and put: the screen rows of the picture whose
// source rows or colours changed, or in text mode the area cleared (the
// text is in the launching terminal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "hosts/host.h"
#include "hosts/window/scale.h"
#include "machine/colours.h"

namespace vulqa {

// The size the window is first opened at, and its multiples.
inline constexpr int kWindowBaseWidth = 640, kWindowBaseHeight = 480;

// Where the window opens on a desktop whose usable part (without its
// panels) is `usable`: the largest whole multiple of 640 x 480 that fits it,
// at least 640 x 480 itself, centred on it.
ScreenRect OpeningWindow(const ScreenRect& usable);

// 32-bit pixels to draw a frame in: `width` x `height`, rows `pitch` pixels
// apart, each colour channel a whole byte at its shift, `alpha` set in each
// pixel (black is `alpha` alone).
struct WindowPixels {
  std::uint32_t* pixels = nullptr;
  std::size_t pitch = 0;
  int width = 0, height = 0;
  int red_shift = 16, green_shift = 8, blue_shift = 0;
  std::uint32_t alpha = 0;
};

class WindowFrame {
 public:
  // What a frame drew: the rectangles of the window to put, top to bottom
  // (the whole window as one when `whole`; none when nothing changed).
  struct Drawn {
    std::span<const ScreenRect> rects;
    bool whole = false;
  };

  // A frame begins. Until Draw finishes it the window's pixels are taken
  // not to hold the last picture: a frame given up before (no pixels to be
  // had, say) leaves the changes it would have drawn untold, so the next
  // one draws the whole picture.
  void Begin() { was_shown_ = std::exchange(picture_shown_, false); }
  // Draws the adapter's screen into `target`, given what changed since the
  // frame on screen (`changes`, not yet told Drawn) and whether the window
  // must be drawn whole all the same (`whole`: an expose, a new image, a
  // new surface). Begin comes first (without it the whole picture is drawn).
  Drawn Draw(const Vga& adapter, const AdapterChanges& changes, const WindowPixels& target, bool whole);

 private:
  PictureScaler scaler_;
  // The 4:3 area of the last frame drawn; none before the first, the bars
  // beside it not drawn yet.
  std::optional<ScreenRect> last_area_;
  bool picture_shown_ = false;  // the pixels hold the scaler's last frame
  bool was_shown_ = false;      // as it was when this frame began
  std::vector<ScreenRect> rects_;
};

}  // namespace vulqa

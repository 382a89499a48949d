// The window's pixels in an MIT-SHM image of our own, where SDL runs on X11
// and the window has no renderer.
//
// SDL's own window surface puts its rows with XShmPutImage and then waits for
// the server with XSync: a round trip, and a second wake, every frame. This
// image is put on a connection of our own with a completion event instead,
// which the host never sleeps on, so that the event's arrival wakes nothing;
// before the image is written again the completion is looked for among what
// has already arrived (it has normally come long before), and only when it
// has not does the host wait for the server. Where MIT-SHM cannot serve (a
// remote server, no extension, no shared memory to be had) Open gives null
// and SDL's surface serves as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "machine/colours.h"

namespace vulqa {

class SharedImage {
 public:
  // For `window` on the server of `display` (SDL's Display*); null where
  // MIT-SHM cannot serve, or the window's pixels are not 32-bit with a byte
  // for each channel.
  static std::unique_ptr<SharedImage> Open(void* display, unsigned long window);
  ~SharedImage();
  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  // The image's pixels at `width` x `height`, ready to be written: the server
  // is done with the last put. A new size makes a new image, black (its
  // pixels are then all to be drawn: `fresh`). Null when no image of that
  // size can be had.
  std::uint32_t* Pixels(int width, int height, bool& fresh);
  // The image's rows are this many pixels apart.
  std::size_t Pitch() const { return pitch_; }
  // Where each colour's byte is in a pixel, as a shift.
  int RedShift() const { return red_shift_; }
  int GreenShift() const { return green_shift_; }
  int BlueShift() const { return blue_shift_; }

  // Sends `rects` of the image to the window, and notes that the server
  // reads the image until its completion comes.
  void Put(std::span<const ScreenRect> rects);

 private:
  struct Library;
  SharedImage() = default;
  bool Make(int width, int height);
  void Free();
  // Until the last put's completion: taken from what arrived, else awaited.
  void AwaitCompletion();

  std::unique_ptr<Library> x_;
  void* display_ = nullptr;  // our own connection
  unsigned long window_ = 0;
  void* visual_ = nullptr;
  int depth_ = 0;
  void* gc_ = nullptr;
  int completion_type_ = 0;
  int red_shift_ = 16, green_shift_ = 8, blue_shift_ = 0;

  void* image_ = nullptr;  // the XImage
  struct Segment;
  std::unique_ptr<Segment> segment_;
  int width_ = 0, height_ = 0;
  std::size_t pitch_ = 0;
  bool busy_ = false;  // a put whose completion has not come
};

}  // namespace vulqa

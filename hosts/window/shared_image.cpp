#include "hosts/window/shared_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <utility>

namespace vulqa {

// The calls we make, from the libX11 that is loaded already (SDL's for its
// X11 driver, or the program's own for Xlib's window): the same library, so
// that the handlers x11.cpp installs (a lost connection's line among them)
// guard our connection as they guard the window's, and no reference of our
// own to it where SDL runs elsewhere. libXext SDL loads with libX11, but the
// program does not: it is loaded here, once an image is wanted, rather than
// on every start.
struct SharedImage::Library {
  void* x11 = nullptr;
  void* xext = nullptr;
  Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(Display*) = nullptr;
  Status (*GetWindowAttributes)(Display*, Window, XWindowAttributes*) = nullptr;
  GC (*CreateGC)(Display*, Drawable, unsigned long, XGCValues*) = nullptr;
  int (*FreeGC)(Display*, GC) = nullptr;
  int (*Flush)(Display*) = nullptr;
  int (*Sync)(Display*, Bool) = nullptr;
  Bool (*CheckTypedEvent)(Display*, int, XEvent*) = nullptr;
  int (*(*SetErrorHandler)(int (*)(Display*, XErrorEvent*)))(Display*, XErrorEvent*) = nullptr;
  Bool (*ShmQueryExtension)(Display*) = nullptr;
  int (*ShmGetEventBase)(Display*) = nullptr;
  XImage* (*ShmCreateImage)(Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*, unsigned, unsigned) = nullptr;
  Bool (*ShmAttach)(Display*, XShmSegmentInfo*) = nullptr;
  Bool (*ShmDetach)(Display*, XShmSegmentInfo*) = nullptr;
  Bool (*ShmPutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool) = nullptr;

  ~Library() {
    if (xext != nullptr) dlclose(xext);
    if (x11 != nullptr) dlclose(x11);
  }
  template <typename F>
  bool Find(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
  }
  bool Load() {
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    xext = x11 == nullptr ? nullptr : dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr || xext == nullptr) return false;
    return Find(x11, "XOpenDisplay", OpenDisplay) && Find(x11, "XCloseDisplay", CloseDisplay) &&
           Find(x11, "XGetWindowAttributes", GetWindowAttributes) &&
           Find(x11, "XCreateGC", CreateGC) && Find(x11, "XFreeGC", FreeGC) && Find(x11, "XFlush", Flush) &&
           Find(x11, "XSync", Sync) && Find(x11, "XCheckTypedEvent", CheckTypedEvent) &&
           Find(x11, "XSetErrorHandler", SetErrorHandler) && Find(xext, "XShmQueryExtension", ShmQueryExtension) &&
           Find(xext, "XShmGetEventBase", ShmGetEventBase) && Find(xext, "XShmCreateImage", ShmCreateImage) &&
           Find(xext, "XShmAttach", ShmAttach) && Find(xext, "XShmDetach", ShmDetach) &&
           Find(xext, "XShmPutImage", ShmPutImage);
  }
};

struct SharedImage::Segment {
  XShmSegmentInfo info{};
};

namespace {

// Whether the server refused to attach a segment: a server on another
// machine (or in another container) cannot see our shared memory.
bool g_attach_failed = false;
int NoteAttachError(Display*, XErrorEvent*) {
  g_attach_failed = true;
  return 0;
}

// The shift of a channel that is one whole byte of a 32-bit pixel, else -1.
int ByteShift(unsigned long mask) {
  const int shift = std::countr_zero(mask);
  return shift < 32 && shift % 8 == 0 && mask == 0xFFul << shift ? shift : -1;
}

}  // namespace

std::unique_ptr<SharedImage> SharedImage::Open(void* display, unsigned long window) {
  if (display == nullptr || window == 0) return nullptr;
  std::unique_ptr<SharedImage> image(new SharedImage());
  image->x_ = std::make_unique<Library>();
  Library& x = *image->x_;
  if (!x.Load()) return nullptr;
  // The server SDL's connection reached, by the name it was opened with.
  Display* own = x.OpenDisplay(DisplayString(static_cast<Display*>(display)));
  if (own == nullptr) return nullptr;
  image->display_ = own;
  image->window_ = window;
  if (!x.ShmQueryExtension(own)) return nullptr;
  XWindowAttributes attributes{};
  if (x.GetWindowAttributes(own, window, &attributes) == 0 || attributes.visual == nullptr) return nullptr;
  const Visual* visual = attributes.visual;
  image->red_shift_ = ByteShift(visual->red_mask);
  image->green_shift_ = ByteShift(visual->green_mask);
  image->blue_shift_ = ByteShift(visual->blue_mask);
  // Black is 0 only where no bits are alpha. SDL takes a DirectColor visual
  // where there is one, with colour maps that give each channel as it is,
  // and its own surface writes the same pixels into it as into a TrueColor one.
  if ((visual->c_class != TrueColor && visual->c_class != DirectColor) || attributes.depth != 24 || image->red_shift_ < 0 || image->green_shift_ < 0 ||
      image->blue_shift_ < 0) {
    return nullptr;
  }
  image->visual_ = attributes.visual;
  image->depth_ = attributes.depth;
  image->completion_type_ = x.ShmGetEventBase(own) + ShmCompletion;
  image->gc_ = x.CreateGC(own, window, 0, nullptr);
  if (image->gc_ == nullptr) return nullptr;
  // The first image now, so that one that cannot be shared falls back at once.
  if (!image->Make(attributes.width, attributes.height)) return nullptr;
  return image;
}

SharedImage::~SharedImage() {
  if (display_ == nullptr) return;
  Display* own = static_cast<Display*>(display_);
  Free();
  if (gc_ != nullptr) x_->FreeGC(own, static_cast<GC>(gc_));
  x_->CloseDisplay(own);
}

bool SharedImage::Make(int width, int height) {
  Display* own = static_cast<Display*>(display_);
  auto segment = std::make_unique<Segment>();
  XImage* image = x_->ShmCreateImage(own, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap,
                                     nullptr, &segment->info, static_cast<unsigned>(std::max(width, 1)),
                                     static_cast<unsigned>(std::max(height, 1)));
  if (image == nullptr) return false;
  if (image->bits_per_pixel != 32) {
    XDestroyImage(image);
    return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
  segment->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment->info.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  segment->info.shmaddr = static_cast<char*>(shmat(segment->info.shmid, nullptr, 0));
  if (segment->info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    return false;
  }
  segment->info.readOnly = False;
  // The server's refusal comes as an error, caught here rather than ending the program.
  g_attach_failed = false;
  const auto previous = x_->SetErrorHandler(NoteAttachError);
  const bool attached = x_->ShmAttach(own, &segment->info) != 0;
  x_->Sync(own, False);
  x_->SetErrorHandler(previous);
  // Marked for removal at once, the server attached or not: the segment goes
  // when the last of us detaches, even if we crash.
  shmctl(segment->info.shmid, IPC_RMID, nullptr);
  if (!attached || g_attach_failed) {
    shmdt(segment->info.shmaddr);
    XDestroyImage(image);
    return false;
  }
  image->data = segment->info.shmaddr;
  image_ = image;
  segment_ = std::move(segment);
  width_ = width;
  height_ = height;
  pitch_ = static_cast<std::size_t>(image->bytes_per_line) / 4;
  return true;
}

void SharedImage::Free() {
  if (image_ == nullptr) return;
  Display* own = static_cast<Display*>(display_);
  // Detached, and the server done with it, before our side lets go.
  x_->ShmDetach(own, &segment_->info);
  x_->Sync(own, False);
  busy_ = false;
  shmdt(segment_->info.shmaddr);
  XImage* image = static_cast<XImage*>(image_);
  image->data = nullptr;  // the segment's, not Xlib's to free
  XDestroyImage(image);
  image_ = nullptr;
  segment_.reset();
  width_ = height_ = 0;
  pitch_ = 0;
}

void SharedImage::AwaitCompletion() {
  if (!busy_) return;
  busy_ = false;
  Display* own = static_cast<Display*>(display_);
  XEvent event;
  // What has arrived, read without a round trip: normally the completion.
  if (x_->CheckTypedEvent(own, completion_type_, &event)) return;
  // Else the server is still at it, or the put failed (an error instead of
  // the completion, for a window destroyed meanwhile, say): once a round trip
  // has come back, whatever the put brings is here.
  x_->Sync(own, False);
  x_->CheckTypedEvent(own, completion_type_, &event);
}

std::uint32_t* SharedImage::Pixels(int width, int height, bool& fresh) {
  AwaitCompletion();
  fresh = false;
  if (width <= 0 || height <= 0) return nullptr;
  if (image_ == nullptr || width != width_ || height != height_) {
    Free();
    if (!Make(width, height)) return nullptr;
    fresh = true;
  }
  return reinterpret_cast<std::uint32_t*>(static_cast<XImage*>(image_)->data);
}

void SharedImage::Put(std::span<const ScreenRect> rects) {
  if (image_ == nullptr || rects.empty()) return;
  Display* own = static_cast<Display*>(display_);
  XImage* image = static_cast<XImage*>(image_);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const ScreenRect& r = rects[i];
    // Only the last put asks for a completion: the server handles our
    // requests in order, so it is done with all of them once that one comes.
    x_->ShmPutImage(own, window_, static_cast<GC>(gc_), image, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.width),
                    static_cast<unsigned>(r.height), i + 1 == rects.size() ? True : False);
  }
  x_->Flush(own);
  busy_ = true;
}

}  // namespace vulqa

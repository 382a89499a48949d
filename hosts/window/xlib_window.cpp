#include "hosts/window/xlib_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "hosts/window/keys.h"
#include "hosts/window/wait.h"
#include "hosts/window/x11.h"
#include "hosts/write_all.h"

namespace vulqa {

namespace {

// Frames are drawn at most at the VGA's own refresh, as on SDL's path.
constexpr Clock::Duration kTimerFrame = std::chrono::nanoseconds(1'000'000'000 / 70);

// The names asked for in one round trip, in the order of Atoms' fields.
constexpr std::array<const char*, 10> kAtomNames = {
    "WM_PROTOCOLS",  "WM_DELETE_WINDOW",         "_NET_WM_NAME",        "UTF8_STRING",
    "_NET_WM_PID",   "_NET_WM_STATE",            "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_BYPASS_COMPOSITOR"};

// The shift of a channel that is one whole byte of a 32-bit pixel, else -1.
int ByteShift(unsigned long mask) {
  const int shift = std::countr_zero(mask);
  return shift < 32 && shift % 8 == 0 && mask == 0xFFul << shift ? shift : -1;
}

// Where windows may go on the screen: the desktop's work area (without its
// panels), as the window manager publishes it, else the whole screen.
ScreenRect UsableBounds(Display* x) {
  const int screen = DefaultScreen(x);
  const ScreenRect whole{0, 0, DisplayWidth(x, screen), DisplayHeight(x, screen)};
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom workarea = XInternAtom(x, "_NET_WORKAREA", True);
  if (workarea == 0 || XGetWindowProperty(x, RootWindow(x, screen), workarea, 0, 4, False, XA_CARDINAL, &type,
                                          &format, &items, &after, &data) != Success) {
    return whole;
  }
  ScreenRect area = whole;
  if (data != nullptr && type == XA_CARDINAL && format == 32 && items >= 4) {
    const long* v = reinterpret_cast<const long*>(data);
    // Within the screen, as SDL takes the work area within the display.
    const int x0 = std::max(0, static_cast<int>(v[0])), y0 = std::max(0, static_cast<int>(v[1]));
    const int x1 = std::min(whole.width, static_cast<int>(v[0] + v[2]));
    const int y1 = std::min(whole.height, static_cast<int>(v[1] + v[3]));
    if (x1 > x0 && y1 > y0) area = ScreenRect{x0, y0, x1 - x0, y1 - y0};
  }
  if (data != nullptr) XFree(data);
  return area;
}

}  // namespace

struct XlibWindowHost::Atoms {
  Atom protocols, delete_window, net_wm_name, utf8_string, net_wm_pid, net_wm_state, fullscreen, window_type,
      window_type_normal, bypass_compositor;
};

XlibWindowHost::XlibWindowHost(const HostStart& start)
    : adapter_(start.adapter), clock_(start.clock), signals_(start.signals) {}

std::unique_ptr<XlibWindowHost> XlibWindowHost::Open(const HostStart& start) {
  std::unique_ptr<XlibWindowHost> host(new XlibWindowHost(start));
  if (!host->Start()) return nullptr;
  return host;
}

bool XlibWindowHost::Start() {
  // Our handlers (a lost connection's one line) from the connection's start.
  GuardX11Connection();
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return false;
  display_ = x;
  // Asked by name: XShmQueryExtension says on standard error that it is missing.
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(x, "MIT-SHM", &opcode, &first_event, &first_error)) return false;
  const int screen = DefaultScreen(x);
  Visual* visual = DefaultVisual(x, screen);
  depth_ = DefaultDepth(x, screen);
  red_shift_ = ByteShift(visual->red_mask);
  green_shift_ = ByteShift(visual->green_mask);
  blue_shift_ = ByteShift(visual->blue_mask);
  // A TrueColor visual only: a DirectColor one's colour map is SDL's to set up.
  if (visual->c_class != TrueColor || depth_ != 24 || red_shift_ < 0 ||
      green_shift_ < 0 || blue_shift_ < 0) {
    return false;
  }
  visual_ = visual;

  std::array<Atom, kAtomNames.size()> atoms{};
  if (XInternAtoms(x, const_cast<char**>(kAtomNames.data()), static_cast<int>(kAtomNames.size()), False,
                   atoms.data()) == 0) {
    return false;
  }
  atoms_ = std::make_unique<Atoms>(
      Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7], atoms[8], atoms[9]});

  // The largest whole multiple of 640 x 480 that fits the desktop, centred on it.
  const ScreenRect opening = OpeningWindow(UsableBounds(x));
  width_ = opening.width;
  height_ = opening.height;
  const int left = opening.x, top = opening.y;

  XSetWindowAttributes attributes{};
  // No background: what the server shows before the first frame is what
  // was there, not a colour that flashes.
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
  window_ = XCreateWindow(x, RootWindow(x, screen), left, top, static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_), 0, depth_, InputOutput, visual,
                          CWBackPixmap | CWBorderPixel | CWEventMask, &attributes);
  if (window_ == 0) return false;

  XSizeHints size{};
  size.flags = USPosition | PSize | PMinSize;
  size.x = left;
  size.y = top;
  size.width = width_;
  size.height = height_;
  size.min_width = PictureWidth;
  size.min_height = PictureHeight;
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  char name[] = "vulqa";
  XClassHint class_hint{name, name};
  Xutf8SetWMProperties(x, window_, "vulqa", "vulqa", nullptr, 0, &size, &wm, &class_hint);
  SetTitle("vulqa");
  const long pid = getpid();
  XChangeProperty(x, window_, atoms_->net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XChangeProperty(x, window_, atoms_->window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atoms_->window_type_normal), 1);
  // In full screen, a compositing desktop leaves the window's pixels as they
  // are rather than copying them once more, as it does for SDL's.
  const long bypass = 1;
  XChangeProperty(x, window_, atoms_->bypass_compositor, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&bypass), 1);
  // The close button sends this rather than the window being destroyed.
  XSetWMProtocols(x, window_, &atoms_->delete_window, 1);

  // The window is there before the shared image's own connection asks after it.
  XSync(x, False);
  shared_ = SharedImage::Open(x, window_);
  if (shared_ == nullptr) return false;
  WatchX11Window(window_);
  XMapWindow(x, window_);
  XFlush(x);

  frame_interval_ = kTimerFrame;
  // The first frame waits one frame time, or until the program waits for its
  // first key, as on SDL's path: the window's first frame is the picture.
  next_frame_ = clock_.Now() + frame_interval_;
  if (signals_ != nullptr) break_echo_ = std::make_unique<BreakEchoOff>(*signals_);
  return true;
}

XlibWindowHost::~XlibWindowHost() {
  break_echo_.reset();
  // The shared image's connection goes first: it puts into our window.
  shared_.reset();
  Display* x = static_cast<Display*>(display_);
  if (x != nullptr) {
    FreePlain();
    if (gc_ != nullptr) XFreeGC(x, static_cast<GC>(gc_));
    if (window_ != 0 && !WindowGone()) XDestroyWindow(x, window_);
    XCloseDisplay(x);
  }
  // Until the connection closed, errors about a window destroyed by another
  // client went on arriving for the requests that closed it.
  if (window_ != 0) WatchX11Window(0);
}

void XlibWindowHost::SetTitle(const std::string& title) {
  Display* x = static_cast<Display*>(display_);
  // The old name for window managers that know no other, and the UTF-8 one.
  XTextProperty text{};
  char* list[] = {const_cast<char*>(title.c_str())};
  if (Xutf8TextListToTextProperty(x, list, 1, XStdICCTextStyle, &text) >= Success) {
    XSetWMName(x, window_, &text);
    XFree(text.value);
  }
  XChangeProperty(x, window_, atoms_->net_wm_name, atoms_->utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

// --- frames ---

bool XlibWindowHost::FrameWaiting() const { return exposed_ && (redraw_ || changes_.Since(adapter_).Any()); }

void XlibWindowHost::Show() {
  if (!FrameWaiting()) return;
  const Clock::Duration now = clock_.Now();
  if (now < next_frame_) return;
  Present();
  // Frames keep their rate on average; after a stall the count starts afresh.
  next_frame_ = std::max(next_frame_ + frame_interval_, now);
}

std::uint32_t* XlibWindowHost::Pixels(bool& fresh) {
  fresh = false;
  if (shared_ != nullptr) {
    if (std::uint32_t* pixels = shared_->Pixels(width_, height_, fresh)) return pixels;
    // No shared image of the window's new size to be had (shared memory
    // ran out, say): a plain one from now on.
    shared_.reset();
  }
  if (plain_ == nullptr || plain_width_ != width_ || plain_height_ != height_) {
    FreePlain();
    Display* x = static_cast<Display*>(display_);
    plain_pixels_.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
    plain_ = XCreateImage(x, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, 0,
                          reinterpret_cast<char*>(plain_pixels_.data()), static_cast<unsigned>(width_),
                          static_cast<unsigned>(height_), 32, width_ * 4);
    if (plain_ == nullptr) return nullptr;
    if (gc_ == nullptr) gc_ = XCreateGC(x, window_, 0, nullptr);
    plain_width_ = width_;
    plain_height_ = height_;
    fresh = true;
  }
  return plain_pixels_.data();
}

void XlibWindowHost::FreePlain() {
  if (plain_ == nullptr) return;
  XImage* image = static_cast<XImage*>(plain_);
  image->data = nullptr;  // the vector's, not Xlib's to free
  XDestroyImage(image);
  plain_ = nullptr;
  plain_width_ = plain_height_ = 0;
}

void XlibWindowHost::Put(std::span<const ScreenRect> rects) {
  if (shared_ != nullptr) {
    shared_->Put(rects);
    return;
  }
  Display* x = static_cast<Display*>(display_);
  for (const ScreenRect& r : rects) {
    XPutImage(x, window_, static_cast<GC>(gc_), static_cast<XImage*>(plain_), r.x, r.y, r.x, r.y,
              static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  }
  XFlush(x);
}

// As SDL's path draws into its shared image, and the same pixels.
void XlibWindowHost::Present() {
  frame_.Begin();
  bool fresh = false;
  std::uint32_t* pixels = width_ > 0 && height_ > 0 ? Pixels(fresh) : nullptr;
  if (pixels != nullptr) {
    const std::size_t pitch = shared_ != nullptr ? shared_->Pitch() : static_cast<std::size_t>(width_);
    const WindowFrame::Drawn drawn = frame_.Draw(
        adapter_, changes_, WindowPixels{pixels, pitch, width_, height_, red_shift_, green_shift_, blue_shift_, 0},
        redraw_ || fresh);
    Put(drawn.rects);
  }
  EndIfWindowGone();
  changes_.Drawn(adapter_);
  redraw_ = false;
}

void XlibWindowHost::Finish() {
  if (FrameWaiting()) Present();
}

void XlibWindowHost::Hint(std::string_view words) {
  SetTitle("vulqa: " + std::string(words));
  XFlush(static_cast<Display*>(display_));
}

// --- events and keys ---

void XlibWindowHost::Handle(const void* any) {
  const XEvent& event = *static_cast<const XEvent*>(any);
  switch (event.type) {
    case Expose:
      exposed_ = true;
      redraw_ = true;
      return;
    case MapNotify:
      redraw_ = true;
      return;
    case ConfigureNotify:
      if (event.xconfigure.window == window_ &&
          (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
        width_ = event.xconfigure.width;
        height_ = event.xconfigure.height;
        redraw_ = true;
      }
      return;
    case DestroyNotify:
      if (event.xdestroywindow.window == window_) window_destroyed_ = true;
      return;
    case ClientMessage:
      // Closing the window is the break key.
      if (event.xclient.message_type == atoms_->protocols && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == atoms_->delete_window) {
        keys_.push_back(KeyEvent::Break());
      }
      return;
    case MappingNotify:
      // The keyboard's keysyms changed (xdotool lends itself keys this way):
      // XLookupString reads Xlib's copy of them.
      XRefreshKeyboardMapping(const_cast<XMappingEvent*>(&event.xmapping));
      return;
    case KeyPress: {
      XKeyEvent key = event.xkey;
      KeySym keysym = NoSymbol;
      char text[32];
      XLookupString(&key, text, sizeof text, &keysym, nullptr);
      if (MapXKey(keysym, key.state, keys_)) ToggleFullScreen();
      return;
    }
    default:
      return;
  }
}

void XlibWindowHost::ToggleFullScreen() {
  Display* x = static_cast<Display*>(display_);
  // Asked of the window manager, which sizes the window (and reports it).
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = atoms_->net_wm_state;
  event.xclient.format = 32;
  constexpr long kToggle = 2, kFromApplication = 1;
  event.xclient.data.l[0] = kToggle;
  event.xclient.data.l[1] = static_cast<long>(atoms_->fullscreen);
  event.xclient.data.l[3] = kFromApplication;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
  redraw_ = true;
}

void XlibWindowHost::Drain() {
  Display* x = static_cast<Display*>(display_);
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    Handle(&event);
  }
  EndIfWindowGone();
}

bool XlibWindowHost::WindowGone() const { return window_destroyed_ || X11WindowGone(); }

void XlibWindowHost::EndIfWindowGone() const {
  if (WindowGone()) throw std::runtime_error(kWindowGone);
}

Clock::Duration XlibWindowHost::NextFrame() { return std::max(next_frame_, clock_.Now()); }

void XlibWindowHost::TakeKeys(Machine& machine, Clock::Duration /*until*/, bool wanted) {
  if (wanted || EventsWaiting(0)) Drain();
  for (const KeyEvent& key : keys_) machine.Press(key);
  keys_.clear();
}

bool XlibWindowHost::EventsWaiting(int timeout) {
  Display* x = static_cast<Display*>(display_);
  // What has arrived, read without a round trip (and what we asked of the
  // server sent before we sleep).
  if (XEventsQueued(x, QueuedAfterFlush) > 0) return true;
  return DisplayReadable(ConnectionNumber(x), signals_, timeout);
}

void XlibWindowHost::Wait(Clock::Duration until) {
  if (until == kNoDeadline && FrameWaiting()) {
    // The program waits for a key, and nothing changes until one comes: its
    // state goes on screen now rather than when the next frame is due.
    Present();
    next_frame_ = std::max(next_frame_, clock_.Now() + frame_interval_);
  }
  if (FrameWaiting()) until = std::min(until, next_frame_);
  const Clock::Duration now = clock_.Now();
  if (now >= until) return;
  if (EventsWaiting(WaitMilliseconds(until, now))) Drain();
}

void XlibWindowHost::DiscardKeys() {
  Drain();
  keys_.clear();
}

void XlibWindowHost::ConsoleText(std::string_view text) { WriteConsoleText(text); }

}  // namespace vulqa

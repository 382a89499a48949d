// The real program in a real window on the X display the tests were given:
// keys sent with xdotool, the window's pixels read back from the X server.
// Without a display (DISPLAY unset) the cases that need one are skipped; the
// cases of a window that cannot open, or of an X server that goes away, make
// their own environment and run anywhere.
//
// Every wait polls for the condition it checks, for kPatience at most (the
// machines these run on are shared and may be loaded), and a wait that gives
// up says what it waited for.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/x_windows.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long any wait goes on before the test gives up: far beyond what any of
// them takes on an idle machine (well under a second), so that a loaded one
// only makes the tests slower.
constexpr auto kPatience = 30s;

// Polls `condition` every 20 ms until it holds or `limit` has passed.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = kPatience) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The exit code of `pid`, or nullopt when it did not end within kPatience.
std::optional<int> AwaitExitOf(pid_t pid) {
  std::optional<int> code;
  Eventually([&] {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  });
  return code;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The top-level window of process `pid` on `x`, once it is mapped; 0 if none
// appeared within kPatience.
Window AwaitWindowOf(Display* x, pid_t pid) {
  Window found = 0;
  Eventually([&] {
    const std::vector<Window> shown = bench::WindowsOf(x, pid, true);
    if (!shown.empty()) found = shown.front();
    return found != 0;
  });
  return found;
}

// Starts the program in `dir` with its output in `dir`/stdout and `dir`/stderr,
// VULQA_DISPLAY=window and `display` as DISPLAY (when not null), in the IPC
// namespace `ipc_namespace` (when not -1: an X server's, to share memory with
// it), from `program` (the build's, unless a copy is given).
pid_t StartProgram(const fs::path& dir, const char* display, int ipc_namespace = -1,
                   const char* program = VULQA_BINARY) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (ipc_namespace >= 0 && setns(ipc_namespace, CLONE_NEWIPC) != 0) _exit(125);
  if (chdir(dir.c_str()) != 0) _exit(126);
  const int out = open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  setenv("VULQA_DISPLAY", "window", 1);
  if (display != nullptr) setenv("DISPLAY", display, 1);
  // Under the leak checker: libdbus, which SDL loads, keeps memory to the end.
  const char* lsan = std::getenv("LSAN_OPTIONS");
  const std::string options = std::string(lsan != nullptr ? lsan : "") + (lsan != nullptr ? ":" : "") +
                              "print_suppressions=0:suppressions=" + VULQA_LSAN_SUPPRESSIONS;
  setenv("LSAN_OPTIONS", options.c_str(), 1);
  execl(program, program, static_cast<char*>(nullptr));
  _exit(127);
}

constexpr const char* kCreditLine = "Compiled By QUARVELTIX For VULQA 95";

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The picture the tests show: a scrambled palette whose entry 0 is not
// black (so that a moved entry 0 or a bar drawn over the picture shows), and
// pixels in which every pixel differs from its neighbours.
struct Fixture {
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 200);

  Fixture() {
    std::uint32_t state = 12345;
    for (auto& entry : palette) {
      for (auto& v : entry) {
        state = state * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>((state >> 16) % 64);
      }
    }
    palette[0] = {10, 20, 40};
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        std::uint8_t index = static_cast<std::uint8_t>((x * 37) ^ (y * 101) ^ (x * y));
        if (x % 16 == 0 && y % 10 == 0) index = 0;
        pixels[static_cast<std::size_t>(y * 320 + x)] = index;
      }
    }
  }
  std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * 320 + x)]; }
  Rgb Colour(std::uint8_t index) const {
    auto eight = [](int v) { return (v * 255 + 31) / 63; };
    return {eight(palette[index][0]), eight(palette[index][1]), eight(palette[index][2])};
  }
  void Write(const fs::path& file) const {
    std::ofstream out(file, std::ios::binary);
    for (const auto& entry : palette) out.write(reinterpret_cast<const char*>(entry.data()), 3);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  }
};

bool Near(Rgb a, Rgb b, int tolerance = 4) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct Image {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

struct Area {
  int x, y, width, height;
};

// Where source pixel (sx, sy) has its centre on screen.
int CentreX(const Area& a, int sx) { return a.x + (2 * sx + 1) * a.width / 640; }
int CentreY(const Area& a, int sy) { return a.y + (2 * sy + 1) * a.height / 400; }

// An X error (a capture of a window that is just changing, say) fails the
// call, not the whole test program.
int g_x_errors = 0;
int CountXError(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

// An X server of the test's own, on a display number it chose itself.
class OwnXServer {
 public:
  struct Options {
    const char* without_extension = "";  // an extension the server goes without
    const char* screen = "800x600x24";
    // Where not 0: the server runs in an IPC namespace of its own (which
    // takes root), where no shared memory segment is larger than this.
    long shm_max = 0;
  };
  OwnXServer() : OwnXServer(Options{}) {}
  explicit OwnXServer(Options options) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (options.shm_max != 0) {
        if (unshare(CLONE_NEWIPC) != 0) _exit(126);
        std::ofstream("/proc/sys/kernel/shmmax") << options.shm_max;
      }
      const std::string fd = std::to_string(fds[1]);
      std::vector<const char*> args = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", options.screen,
                                       "-nolisten", "tcp"};
      if (*options.without_extension != '\0') {
        args.push_back("-extension");
        args.push_back(options.without_extension);
      }
      args.push_back(nullptr);
      execvp("Xvfb", const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
    if (options.shm_max != 0 && !display_.empty()) {
      ipc_namespace_ = open(("/proc/" + std::to_string(pid_) + "/ns/ipc").c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  ~OwnXServer() {
    Kill();
    if (ipc_namespace_ >= 0) close(ipc_namespace_);
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  const std::string& DisplayName() const { return display_; }
  // The server's IPC namespace, for a program to join (-1: the test's own).
  int IpcNamespace() const { return ipc_namespace_; }
  // Stops the server (true) as a frozen desktop stops, or lets it go on: it
  // keeps its connections but answers nothing.
  void Freeze(bool frozen) {
    if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
  }
  // Ends the server as a crash would; what it leaves behind (its socket, its
  // lock) is removed, so that its display number is free again.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (display_.empty()) return;
    std::error_code ignored;
    fs::remove("/tmp/.X11-unix/X" + display_.substr(1), ignored);
    fs::remove("/tmp/.X" + display_.substr(1) + "-lock", ignored);
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  int ipc_namespace_ = -1;
};

class WindowRun : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (DISPLAY is unset)";
    // A server that resets after its last client goes takes a moment to accept the next.
    Eventually([&] { return (x_ = XOpenDisplay(nullptr)) != nullptr; });
    ASSERT_NE(x_, nullptr) << "gave up waiting for the X display " << display << " to accept a connection";
    XSetErrorHandler(CountXError);
    const int multiple = std::max(1, std::min(DisplayWidth(x_, DefaultScreen(x_)) / 640,
                                              DisplayHeight(x_, DefaultScreen(x_)) / 480));
    whole_ = Area{0, 0, 640 * multiple, 480 * multiple};
    dir_ = fs::temp_directory_path() / ("vulqa-window-" + std::to_string(getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    fixture_.Write(dir_ / "vulqa.v");
  }

  void TearDown() override {
    if (HasFailure() && !dir_.empty()) {
      std::cerr << "program's standard output: \"" << Output("stdout") << "\"\nprogram's standard error: \""
                << Output("stderr") << "\"\n";
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
    x_ = nullptr;
    // The test's own server goes after our connection to it.
    if (server_) {
      setenv("DISPLAY", saved_display_.c_str(), 1);
      server_.reset();
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Moves the test to an X server of its own, started with `options`: the
  // program, the captures and the keys (xdotool, through DISPLAY) go there.
  // False when none could start.
  bool UseOwnServer(OwnXServer::Options options) {
    server_.emplace(options);
    if (server_->DisplayName().empty()) return false;
    XCloseDisplay(x_);
    x_ = nullptr;
    Eventually([&] { return (x_ = XOpenDisplay(server_->DisplayName().c_str())) != nullptr; });
    if (x_ == nullptr) {
      ADD_FAILURE() << "gave up waiting for the X server " << server_->DisplayName() << " to accept a connection";
      return false;
    }
    XSetErrorHandler(CountXError);
    saved_display_ = std::getenv("DISPLAY");
    setenv("DISPLAY", server_->DisplayName().c_str(), 1);
    const int multiple = std::max(1, std::min(DisplayWidth(x_, DefaultScreen(x_)) / 640,
                                              DisplayHeight(x_, DefaultScreen(x_)) / 480));
    whole_ = Area{0, 0, 640 * multiple, 480 * multiple};
    return true;
  }

  void Start() {
    pid_ = StartProgram(dir_, nullptr, server_ ? server_->IpcNamespace() : -1, program_.c_str());
    ASSERT_GE(pid_, 0);
    window_ = AwaitWindowOf(x_, pid_);
    ASSERT_NE(window_, 0u) << "gave up waiting for the program's window to appear";
    ASSERT_EQ(SdlsWindow(), sdl_expected_) << (sdl_expected_ ? "the window is not SDL's" : "the window is SDL's");
  }

  // Whether the window is SDL's rather than the one the program opens with
  // Xlib: SDL's takes the desktop's pings (_NET_WM_PING), ours does not.
  bool SdlsWindow() {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(x_, window_, &protocols, &count) == 0) return false;
    const Atom ping = XInternAtom(x_, "_NET_WM_PING", False);
    const bool sdl = std::find(protocols, protocols + count, ping) != protocols + count;
    XFree(protocols);
    return sdl;
  }

  Image Capture() {
    XWindowAttributes attributes{};
    Image image;
    if (XGetWindowAttributes(x_, window_, &attributes) == 0) return image;
    XImage* shot = XGetImage(x_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    XSync(x_, False);
    if (shot == nullptr) return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.resize(static_cast<std::size_t>(image.width * image.height));
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const unsigned long p = XGetPixel(shot, x, y);
        image.pixels[static_cast<std::size_t>(y * image.width + x)] = {
            static_cast<int>((p & shot->red_mask) >> __builtin_ctzl(shot->red_mask)),
            static_cast<int>((p & shot->green_mask) >> __builtin_ctzl(shot->green_mask)),
            static_cast<int>((p & shot->blue_mask) >> __builtin_ctzl(shot->blue_mask))};
      }
    }
    XDestroyImage(shot);
    return image;
  }

  // How many source pixels do not show their file colour at their centre in `area`.
  int Mismatches(const Image& image, const Area& area) const {
    int wrong = 0;
    for (int sy = 0; sy < 200; ++sy) {
      for (int sx = 0; sx < 320; ++sx) {
        if (!Near(image.At(CentreX(area, sx), CentreY(area, sy)), fixture_.Colour(fixture_.At(sx, sy)))) ++wrong;
      }
    }
    return wrong;
  }

  // Waits until the window shows the file's picture in `area`.
  Image AwaitPicture(const Area& area) {
    Image image;
    const bool shown = Eventually([&] {
      image = Capture();
      return image.width >= area.x + area.width && image.height >= area.y + area.height &&
             Mismatches(image, area) == 0;
    });
    if (!shown) {
      ADD_FAILURE() << "gave up waiting for the window to show the picture in " << area.width << "x" << area.height
                    << " at " << area.x << "," << area.y;
    }
    return image;
  }

  // Waits until the colours have moved: fewer than a quarter of the pixels
  // not of index 0 still show their file colour. The capture that showed it.
  Image AwaitCycling(const Area& area) {
    Image image;
    const bool moved = Eventually([&] {
      image = Capture();
      if (image.width < area.x + area.width || image.height < area.y + area.height) return false;
      const Motion m = Compare(image, area);
      return m.others_unmoved < m.others_total / 4;
    });
    if (!moved) ADD_FAILURE() << "gave up waiting for the colours to move";
    return image;
  }

  // Waits until the window stands still: two captures a tenth of a second
  // apart are the same. The colours, once turning, never stand still.
  bool AwaitStill() {
    Image last = Capture();
    return Eventually([&] {
      std::this_thread::sleep_for(100ms);
      Image now = Capture();
      const bool same = !now.pixels.empty() && now.pixels.size() == last.pixels.size() &&
                        std::equal(now.pixels.begin(), now.pixels.end(), last.pixels.begin(),
                                   [](Rgb a, Rgb b) { return Near(a, b, 0); });
      last = std::move(now);
      return same;
    });
  }

  // Types the keys into the window as a keyboard would (XTEST, after giving
  // the window the focus), so that modifiers are really held: SDL checks them
  // against the keyboard's state when the focus changes. The exit status is
  // not ours to judge: a key that ends the program closes the window before
  // xdotool is done.
  void Keys(const std::string& keys) {
    const std::string command =
        "xdotool windowfocus --sync " + std::to_string(window_) + " key " + keys + " 2>/dev/null";
    [[maybe_unused]] const int status = std::system(command.c_str());
  }

  // What the desktop sends when the window's close button is pressed.
  void CloseWindow() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window_, False, NoEventMask, &event);
    XFlush(x_);
  }

  // Whether the program still runs; once it has ended, its exit code is kept.
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }

  // The exit code, or nullopt (and a failure that says so) when the program
  // did not end within kPatience of `what` was done.
  std::optional<int> AwaitExit(const char* what) {
    if (pid_ > 0) {
      ended_ = AwaitExitOf(pid_);
      if (ended_) pid_ = -1;
    }
    if (!ended_) ADD_FAILURE() << "gave up waiting for the program to end after " << what;
    return std::exchange(ended_, std::nullopt);
  }

  std::string Output(const char* name) const { return ReadFile(dir_ / name); }

  // Of the source pixels sampled, how many of index 0 changed colour and how
  // many of the others still show their file colour.
  struct Motion {
    int zero_changed = 0, zero_total = 0, others_unmoved = 0, others_total = 0;
  };
  Motion Compare(const Image& image, const Area& area) const {
    Motion m;
    for (int sy = 0; sy < 200; ++sy) {
      for (int sx = 0; sx < 320; ++sx) {
        const std::uint8_t index = fixture_.At(sx, sy);
        const bool same = Near(image.At(CentreX(area, sx), CentreY(area, sy)), fixture_.Colour(index));
        if (index == 0) {
          ++m.zero_total;
          m.zero_changed += !same;
        } else {
          ++m.others_total;
          m.others_unmoved += same;
        }
      }
    }
    return m;
  }

  // Where the window is SDL's: everywhere the program's own cannot serve (no
  // MIT-SHM), or SDL_VIDEODRIVER names SDL's driver.
  bool sdl_expected_ = false;
  std::string program_ = VULQA_BINARY;
  // The window opens at the largest multiple of 640 x 480 the screen holds.
  Area whole_{0, 0, 640, 480};
  std::optional<OwnXServer> server_;  // where the test moved to one of its own
  std::string saved_display_;

  Display* x_ = nullptr;
  fs::path dir_;
  Fixture fixture_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
  Window window_ = 0;
};

// The cases that matter on both of the window's ways to the desktop: the
// program's own window (Xlib), the default on an X server without a GPU, and
// SDL's, which SDL_VIDEODRIVER=x11 asks for (the way to a desktop of any other
// kind, and where the server has no MIT-SHM).
class WindowRunOn : public WindowRun, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      setenv("SDL_VIDEODRIVER", "x11", 1);
      sdl_expected_ = true;
    }
    WindowRun::SetUp();
  }
  void TearDown() override {
    WindowRun::TearDown();
    unsetenv("SDL_VIDEODRIVER");
  }
};
INSTANTIATE_TEST_SUITE_P(Toolkits, WindowRunOn, testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Sdl" : "Xlib"); });

TEST_P(WindowRunOn, ShowsTheFilesPixelsAtFourByThreeSharpAndCentredWithBlackBars) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Image image = AwaitPicture(whole_);
  ASSERT_EQ(image.width, whole_.width);
  ASSERT_EQ(image.height, whole_.height);
  // Sharp: most screen pixels are exactly the pixel under them; a blurring
  // scaler would mix neighbours almost everywhere in this picture.
  int exact = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      exact += Near(image.At(x, y), fixture_.Colour(fixture_.At(x * 320 / image.width, y * 200 / image.height)));
    }
  }
  EXPECT_GT(exact, image.width * image.height / 2);

  // A taller window: the picture keeps its shape in the middle, bars above and below.
  // (Moved to the corner first: only what is on the screen can be read back.)
  const std::string id = std::to_string(window_);
  ASSERT_EQ(std::system(("xdotool windowmove " + id + " 0 0 windowsize " + id + " 640 580").c_str()), 0);
  const Area tall{0, 50, 640, 480};
  const Image resized = AwaitPicture(tall);
  ASSERT_EQ(resized.height, 580);
  int bar_pixels = 0, bar_black = 0;
  for (int x = 0; x < 640; ++x) {
    for (int y : {0, 25, 49, 530, 555, 579}) {
      ++bar_pixels;
      bar_black += Near(resized.At(x, y), Rgb{0, 0, 0}, 0);
    }
  }
  EXPECT_EQ(bar_black, bar_pixels);
  EXPECT_TRUE(Running());
}

// What the desktop reads of the window: its title, its class, that it may
// not be made smaller than the picture, whose process it is, and that its
// close button asks rather than destroys.
TEST_P(WindowRunOn, TheWindowNamesItselfAsADesktopExpects) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto text_property = [&](const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(x_, window_, XInternAtom(x_, name, False), 0, 1024, False, type, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
      if (actual == type && format == 8) value.assign(reinterpret_cast<const char*>(data), items);
      XFree(data);
    }
    return value;
  };
  EXPECT_EQ(text_property("WM_NAME", XA_STRING), "vulqa");
  EXPECT_EQ(text_property("_NET_WM_NAME", XInternAtom(x_, "UTF8_STRING", False)), "vulqa");
  EXPECT_EQ(text_property("WM_CLASS", XA_STRING), std::string("vulqa\0vulqa\0", 12));
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(x_, window_, &hints, &supplied), 0);
  EXPECT_NE(hints.flags & PMinSize, 0);
  EXPECT_EQ(hints.min_width, 320);
  EXPECT_EQ(hints.min_height, 200);
  Atom* protocols = nullptr;
  int count = 0;
  ASSERT_NE(XGetWMProtocols(x_, window_, &protocols, &count), 0);
  const Atom close = XInternAtom(x_, "WM_DELETE_WINDOW", False);
  EXPECT_NE(std::find(protocols, protocols + count, close), protocols + count);
  XFree(protocols);
  // Placed in the middle of the screen.
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(x_, window_, &attributes), 0);
  Window child = 0;
  int left = 0, top = 0;
  XTranslateCoordinates(x_, window_, DefaultRootWindow(x_), 0, 0, &left, &top, &child);
  EXPECT_EQ(left, (DisplayWidth(x_, DefaultScreen(x_)) - attributes.width) / 2);
  EXPECT_EQ(top, (DisplayHeight(x_, DefaultScreen(x_)) - attributes.height) / 2);
}

TEST_P(WindowRunOn, FirstKeyTurnsTheColoursButNotIndexZeroAndTheSecondEndsWithTheCreditLine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  Keys("a");
  const Motion motion = Compare(AwaitCycling(whole_), whole_);
  EXPECT_GT(motion.zero_total, 0);
  EXPECT_EQ(motion.zero_changed, 0) << "pixels of index 0 must keep colour 0";
  EXPECT_TRUE(Running());

  Keys("b");
  EXPECT_EQ(AwaitExit("the second key"), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
  EXPECT_EQ(Output("stderr"), "");
}

TEST_P(WindowRunOn, AltEnterBelongsToTheWindowAndStartsNoCycling) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  // Into full screen and back (a bare X server without a desktop leaves the
  // window's size as it is, or gives it the screen's): once the window has
  // taken the change, the picture stands still.
  for (int toggle = 0; toggle < 2; ++toggle) {
    Keys("alt+Return");
    ASSERT_TRUE(Running());
    EXPECT_TRUE(AwaitStill()) << "gave up waiting for the picture to stand still: Alt+Enter started the cycling";
  }
  // The keyboard still works: a key starts the cycling, the next ends it.
  // Had either Alt+Enter been a key, this one would have ended the program.
  Keys("space");
  AwaitCycling(whole_);
  EXPECT_TRUE(Running()) << "Alt+Enter was taken for a key";
  Keys("Escape");
  EXPECT_EQ(AwaitExit("Escape"), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
}

TEST_P(WindowRunOn, BreakKeyCloseButtonAndSigintEndWith255) {
  struct Case {
    const char* what;
    bool cycling;
    int how;  // 0 Ctrl+C, 1 close button, 2 SIGINT, 3 Ctrl+Break
    const char* stdout_text;
  };
  const std::string credit_and_break = std::string(kCreditLine) + "\n^C\n";
  const Case cases[] = {
      {"Ctrl+C while the colours turn", true, 0, credit_and_break.c_str()},
      {"Ctrl+C at the still picture", false, 0, "^C\n"},
      {"closing the window while the colours turn", true, 1, credit_and_break.c_str()},
      {"closing the window at the still picture", false, 1, "^C\n"},
      {"SIGINT at the still picture", false, 2, "^C\n"},
      {"SIGINT while the colours turn", true, 2, credit_and_break.c_str()},
      {"Ctrl+Break while the colours turn", true, 3, credit_and_break.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Start());
    AwaitPicture(whole_);
    if (c.cycling) {
      Keys("a");
      AwaitCycling(whole_);
    }
    switch (c.how) {
      case 0: Keys("ctrl+c"); break;
      case 1: CloseWindow(); break;
      case 2: if (pid_ > 0) kill(pid_, SIGINT); break;
      case 3: Keys("ctrl+Pause"); break;
    }
    EXPECT_EQ(AwaitExit(c.what), 255);
    EXPECT_EQ(Output("stdout"), c.stdout_text);
    EXPECT_EQ(Output("stderr"), "");
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
}

// What the X server lost of the window's pixels (the window has no backing
// store) comes back whole, bars and all: after another window covered it,
// and after it was hidden and shown again. The window's size leaves bars
// above and below the picture; what shows in them until the program draws
// is whatever was on the screen there (the covering window's white, the
// root window's pattern), never black.
// SDL's window is a module beside the program (window_module has what a
// program without it says where SDL's window is wanted). Xlib's own window
// needs nothing of it: a copy of the program alone shows the picture.
TEST_F(WindowRun, XlibsWindowShowsThePictureFromAProgramWithoutTheSdlModule) {
  const fs::path copy = dir_ / "vulqa";
  fs::copy_file(VULQA_BINARY, copy);
  ASSERT_FALSE(fs::exists(dir_ / "vulqa-sdl-window.so"));
  program_ = copy.string();
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  EXPECT_TRUE(Running());
}

TEST_F(WindowRun, AWindowExposedAgainIsRedrawnWholeBarsIncluded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  const std::string id = std::to_string(window_);
  ASSERT_EQ(std::system(("xdotool windowmove " + id + " 0 0 windowsize " + id + " 640 580").c_str()), 0);
  const Area tall{0, 50, 640, 480};
  AwaitPicture(tall);
  const auto bars_black = [](const Image& image) {
    if (image.width != 640 || image.height != 580) return false;
    for (int x = 0; x < 640; ++x) {
      for (int y : {0, 25, 49, 530, 555, 579}) {
        if (!Near(image.At(x, y), Rgb{0, 0, 0}, 0)) return false;
      }
    }
    return true;
  };
  const auto picture_and_bars = [&] {
    const Image image = Capture();
    return image.width == 640 && image.height == 580 && Mismatches(image, tall) == 0 && bars_black(image);
  };

  for (const bool covered : {true, false}) {
    SCOPED_TRACE(covered ? "covered by another window, then uncovered" : "hidden, then shown again");
    if (covered) {
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      attributes.background_pixel = WhitePixel(x_, DefaultScreen(x_));
      const Window cover = XCreateWindow(x_, DefaultRootWindow(x_), 0, 0, 640, 580, 0, CopyFromParent, InputOutput,
                                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
      XMapRaised(x_, cover);
      XSync(x_, False);
      // On the screen the cover is where the window was (read from the root:
      // what a covered window's own image holds is not defined).
      EXPECT_TRUE(Eventually([&] {
        XImage* shot = XGetImage(x_, DefaultRootWindow(x_), 320, 25, 1, 1, AllPlanes, ZPixmap);
        if (shot == nullptr) return false;
        const unsigned long white = WhitePixel(x_, DefaultScreen(x_));
        const bool shown = (XGetPixel(shot, 0, 0) & 0xFFFFFFul) == (white & 0xFFFFFFul);
        XDestroyImage(shot);
        return shown;
      })) << "gave up waiting for the cover to show over the window";
      XDestroyWindow(x_, cover);
    } else {
      XUnmapWindow(x_, window_);
      XSync(x_, False);
      EXPECT_TRUE(Eventually([&] {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(x_, window_, &attributes) != 0 && attributes.map_state == IsUnmapped;
      })) << "gave up waiting for the window to be hidden";
      XMapWindow(x_, window_);
    }
    XSync(x_, False);
    EXPECT_TRUE(Eventually(picture_and_bars)) << "gave up waiting for the picture and black bars to be drawn again";
  }
  EXPECT_TRUE(Running());
}

// A desktop's everyday race: a drag from another client's window passes over
// ours, and that window is gone by the time the program answers it. The
// answer (a SendEvent to the window) fails with BadWindow, which Xlib's own
// handler would turn into the end of the program with exit code 1.
TEST_F(WindowRun, AnXErrorAboutAWindowThatWentAwayEndsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  const Window gone = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(x_, gone);
  auto send = [&](const char* type, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(x_, type, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(x_, window_, False, NoEventMask, &event);
  };
  const long source = static_cast<long>(gone);
  send("XdndEnter", {source, 5L << 24, static_cast<long>(XInternAtom(x_, "text/uri-list", False)), 0, 0});
  send("XdndPosition", {source, 0, (10L << 16) | 10, CurrentTime,
                        static_cast<long>(XInternAtom(x_, "XdndActionCopy", False))});
  XSync(x_, False);
  // The program answered long before the colours move; it goes on to its usual end.
  Keys("a");
  AwaitCycling(whole_);
  Keys("b");
  EXPECT_EQ(AwaitExit("the second key"), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
  EXPECT_EQ(Output("stderr"), "");
}

// Another client destroys the window, or a window it put ours in (which
// takes ours along): with nothing left to show and no way for a key to come,
// the program ends at once with one line and exit code 1, both at the still
// picture, which sleeps until an event comes, and while the colours turn,
// whose frames then go to a window that is no longer there.
TEST_P(WindowRunOn, AWindowDestroyedByAnotherClientEndsTheRunWithOneLineAndExitCode1) {
  struct Case {
    const char* what;
    bool cycling;
    bool through_parent;
  };
  const Case cases[] = {
      {"destroyed at the still picture", false, false},
      {"destroyed while the colours turn", true, false},
      {"its new parent destroyed at the still picture", false, true},
      {"its new parent destroyed while the colours turn", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Start());
    AwaitPicture(whole_);
    if (c.cycling) {
      Keys("a");
      AwaitCycling(whole_);
    }
    if (c.through_parent) {
      const Window parent = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, static_cast<unsigned>(whole_.width),
                                                static_cast<unsigned>(whole_.height), 0, 0, 0);
      XMapWindow(x_, parent);
      XReparentWindow(x_, window_, parent, 0, 0);
      XSync(x_, False);
      const bool moved = Eventually([&] {
        Window root = 0, now = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x_, window_, &root, &now, &children, &count) == 0) return false;
        if (children != nullptr) XFree(children);
        return now == parent;
      });
      ASSERT_TRUE(moved) << "gave up waiting for the window to be put in the test's own";
      XDestroyWindow(x_, parent);
    } else {
      XDestroyWindow(x_, window_);
    }
    XSync(x_, False);
    EXPECT_EQ(AwaitExit(c.what), 1);
    EXPECT_EQ(Output("stderr"), "vulqa: the window is gone: another program destroyed it\n");
    EXPECT_EQ(Output("stdout"), "");
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
}

// --- without a display of the tests' own ---

// A display number with no X server behind it.
std::string DeadDisplay() {
  for (int n = 150;; ++n) {
    const std::string number = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return ":" + number;
  }
}

struct NoWindowCase {
  const char* name;
  std::string environment;  // for env(1), after every display setting is unset
  bool says_no_display_is_set;
  std::string says{};  // what the line also says of why, if anything
};
void PrintTo(const NoWindowCase& c, std::ostream* os) { *os << c.name; }

class WindowForced : public testing::TestWithParam<NoWindowCase> {};

// Asking for a window where none anyone could see can open is an error of
// one line, at once: in the environment the user has, not one that tells SDL
// which driver to take (SDL falls back to a driver that shows nothing).
TEST_P(WindowForced, WhereNoneCanOpenEndsWithOneLineAndExitCode1) {
  const NoWindowCase& c = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("vulqa-window-nodisplay-" + std::to_string(getpid()) + "-" + c.name);
  fs::create_directories(dir / "run");
  Fixture().Write(dir / "vulqa.v");
  std::string environment = c.environment;
  if (const std::size_t at = environment.find("RUN"); at != std::string::npos) {
    environment.replace(at, 3, (dir / "run").string());
  }
  // timeout(1) only so that a run that hangs (exit code 124) cannot hang the
  // suite; the leak checker's suppressions as for every run that starts SDL.
  const std::string command =
      "cd '" + dir.string() +
      "' && env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XDG_RUNTIME_DIR -u SDL_VIDEODRIVER " +
      environment + " LSAN_OPTIONS=print_suppressions=0:suppressions=" + VULQA_LSAN_SUPPRESSIONS +
      " VULQA_DISPLAY=window timeout " + std::to_string(kPatience.count()) + " " + VULQA_BINARY +
      " >stdout 2>stderr </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 124) << "gave up waiting for the program to end: it showed a window nobody can see";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadFile(dir / "stderr");
  EXPECT_EQ(err.rfind("vulqa: cannot open a window: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "not one line: " << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  if (c.says_no_display_is_set) {
    EXPECT_NE(err.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << err;
  }
  if (!c.says.empty()) {
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  EXPECT_EQ(ReadFile(dir / "stdout"), "");
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, WindowForced,
    testing::Values(NoWindowCase{"NoDisplayNoRuntimeFolder", "", true},
                    NoWindowCase{"NoDisplayRuntimeFolderWithoutWayland", "XDG_RUNTIME_DIR=RUN", true},
                    // SDL says only "x11 not available": the line says why.
                    NoWindowCase{"StaleDisplay", "DISPLAY=" + DeadDisplay(), false,
                                 "x11: no X server answers at DISPLAY=\"" + DeadDisplay() + "\""},
                    NoWindowCase{"StaleDisplayAndRuntimeFolder", "DISPLAY=" + DeadDisplay() + " XDG_RUNTIME_DIR=RUN",
                                 false},
                    NoWindowCase{"WaylandDisplayWithoutItsSocket",
                                 "WAYLAND_DISPLAY=wayland-vulqa-none XDG_RUNTIME_DIR=RUN", false}),
    [](const auto& info) { return std::string(info.param.name); });


// A server without MIT-SHM (a remote one, say, which cannot see our shared
// memory): the window's pixels go the plain way, and the picture shows and
// turns there as anywhere, with the same pixels at its pixel centres; what a
// server with it shows is every other test's.
TEST_F(WindowRun, WithoutSharedMemoryOnTheServerThePictureShowsAndTurns) {
  if (!UseOwnServer({.without_extension = "MIT-SHM"})) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
  // The program's own window needs MIT-SHM: this one is SDL's.
  sdl_expected_ = true;
  int opcode = 0, event = 0, error = 0;
  ASSERT_FALSE(XQueryExtension(x_, "MIT-SHM", &opcode, &event, &error)) << "the server has MIT-SHM after all";
  ASSERT_NO_FATAL_FAILURE(Start());
  const Image image = AwaitPicture(whole_);
  EXPECT_EQ(image.width, whole_.width);
  EXPECT_EQ(image.height, whole_.height);
  Keys("a");
  const Motion motion = Compare(AwaitCycling(whole_), whole_);
  EXPECT_EQ(motion.zero_changed, 0) << "pixels of index 0 must keep colour 0";
  Keys("b");
  EXPECT_EQ(AwaitExit("the second key"), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
  EXPECT_EQ(Output("stderr"), "");
}

// Shared memory that runs out when the window grows: the window's image of
// the new size cannot be had, and the picture goes on the plain way at the
// new size (the program, and the server, with no more than 2 MB a segment:
// room for 640 x 480, 1.2 MB, not for 1000 x 750, 3 MB).
TEST_F(WindowRun, WhenNoSharedImageOfTheNewSizeCanBeHadThePictureStillShowsAtIt) {
  if (!UseOwnServer({.screen = "1200x900x24", .shm_max = 2'000'000})) {
    GTEST_SKIP() << "no Xvfb, or no IPC namespace of the test's own for it (that takes root)";
  }
  ASSERT_EQ(whole_.width, 640);
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  const std::string id = std::to_string(window_);
  ASSERT_EQ(std::system(("xdotool windowmove " + id + " 0 0 windowsize " + id + " 1000 750").c_str()), 0);
  const Area grown{0, 0, 1000, 750};
  const Image image = AwaitPicture(grown);
  EXPECT_EQ(image.width, 1000);
  EXPECT_EQ(image.height, 750);
  Keys("a");
  const Motion motion = Compare(AwaitCycling(grown), grown);
  EXPECT_EQ(motion.zero_changed, 0) << "pixels of index 0 must keep colour 0";
  Keys("b");
  EXPECT_EQ(AwaitExit("the second key"), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
}

// The terminal the window was started from: a tmux pane of the test's own,
// in which a script notes the terminal's modes, runs the program, notes its
// process, the modes again and its exit code, and stays (the script is in
// the program's process group and takes the interrupt too). Ctrl-C typed
// there must show once, not as the terminal's echo and the program's "^C"
// both ("^C^C"); however the run ends, the modes are back as they were.
TEST_F(WindowRun, TheStartingTerminalShowsOneCaretCForCtrlCAndGetsItsModesBack) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux to start the program in";
  struct Case {
    const char* what;
    bool server_killed;  // else Ctrl-C in the pane
    const char* first_line;
    const char* exit_line;
  };
  const Case cases[] = {
      {"Ctrl-C in the terminal", false, "^C", "exit 255"},
      {"the X server killed", true, "vulqa: the connection to the X server was lost", "exit 1"},
  };
  const char* lsan = std::getenv("LSAN_OPTIONS");
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<OwnXServer> own;
    if (c.server_killed) {
      own.emplace();
      if (own->DisplayName().empty()) {
        std::cerr << "no Xvfb to start an X server of the test's own: \"" << c.what << "\" left out\n";
        continue;
      }
    }
    const std::string display = own ? own->DisplayName() : std::string(std::getenv("DISPLAY"));
    // A socket of its own, removed afterwards (a killed server leaves it).
    const fs::path socket =
        fs::temp_directory_path() / ("vulqa-tmux-" + std::to_string(getpid()) + "-" + std::to_string(++round));
    const std::string tmux = "tmux -S '" + socket.string() + "' -f /dev/null ";
    const auto ask = [&](const std::string& what) {
      std::string answer;
      if (FILE* out = popen((tmux + what + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) answer.append(buffer, n);
        pclose(out);
      }
      return answer;
    };
    std::error_code ignored;
    fs::remove(dir_ / "pid", ignored);
    {
      std::ofstream script(dir_ / "run.sh");
      script << "trap : INT\n"
             << "stty -g >modes-before\n"
             << "sh -c 'echo $$ >pid; exec env VULQA_DISPLAY=window DISPLAY=" << display << " LSAN_OPTIONS="
             << (lsan != nullptr ? std::string(lsan) + ":" : std::string())
             << "print_suppressions=0:suppressions=" << VULQA_LSAN_SUPPRESSIONS << " " << VULQA_BINARY << " 2>&1'\n"
             << "status=$?\n"
             << "stty -g >modes-after\n"
             << "echo \"exit $status\"\n"
             << "exec sleep 600\n";
    }
    ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 10 -c '" + dir_.string() + "' 'sh run.sh'").c_str()), 0);
    struct Server {
      std::string tmux;
      fs::path socket;
      ~Server() {
        [[maybe_unused]] const int status = std::system((tmux + "kill-server 2>/dev/null").c_str());
        std::error_code ignored;
        fs::remove(socket, ignored);
      }
    } server{tmux, socket};
    pid_t pid = 0;
    Eventually([&] { return (pid = static_cast<pid_t>(std::atol(Output("pid").c_str()))) > 0; });
    ASSERT_GT(pid, 0) << "gave up waiting for the script in tmux to start the program";

    if (own) {
      Display* x = nullptr;
      Eventually([&] { return (x = XOpenDisplay(display.c_str())) != nullptr; });
      ASSERT_NE(x, nullptr) << "gave up waiting for the X server " << display << " to accept a connection";
      const Window window = AwaitWindowOf(x, pid);
      XCloseDisplay(x);
      ASSERT_NE(window, 0u) << "gave up waiting for the program's window to appear";
      own->Kill();
    } else {
      window_ = AwaitWindowOf(x_, pid);
      ASSERT_NE(window_, 0u) << "gave up waiting for the program's window to appear";
      AwaitPicture(whole_);
      ASSERT_EQ(std::system((tmux + "send-keys C-c").c_str()), 0);
    }
    std::string pane;
    const bool ended = Eventually([&] {
      pane = ask("capture-pane -p");
      return pane.find("exit ") != std::string::npos;
    });
    if (!ended) kill(pid, SIGKILL);
    ASSERT_TRUE(ended) << "gave up waiting for the program to end; the pane shows:\n" << pane;
    std::vector<std::string> lines;
    for (std::istringstream in(pane); std::getline(in, lines.emplace_back());) {
      lines.back().erase(lines.back().find_last_not_of(' ') + 1);
    }
    ASSERT_GE(lines.size(), 2u) << pane;
    EXPECT_EQ(lines[0], c.first_line) << "the pane shows:\n" << pane;
    EXPECT_EQ(lines[1], c.exit_line) << "the pane shows:\n" << pane;
    EXPECT_EQ(Output("modes-after"), Output("modes-before")) << "the terminal's modes were not put back";
  }
}

// The X server goes away under the window: one line of ours, exit code 1,
// rather than Xlib's page about a fatal IO error.
TEST(WindowLostServer, EndsWithOneLineOfOursAndExitCode1) {
  OwnXServer server;
  if (server.DisplayName().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
  const fs::path dir = fs::temp_directory_path() / ("vulqa-window-lost-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Fixture().Write(dir / "vulqa.v");
  Display* x = nullptr;
  Eventually([&] { return (x = XOpenDisplay(server.DisplayName().c_str())) != nullptr; });
  ASSERT_NE(x, nullptr) << "gave up waiting for the X server " << server.DisplayName() << " to accept a connection";
  const pid_t pid = StartProgram(dir, server.DisplayName().c_str());
  ASSERT_GT(pid, 0);
  const Window window = AwaitWindowOf(x, pid);
  XCloseDisplay(x);  // the test's own connection must not be the one that is lost
  EXPECT_NE(window, 0u) << "gave up waiting for the program's window to appear";
  server.Kill();
  const std::optional<int> code = AwaitExitOf(pid);
  if (!code) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(code, 1) << "gave up waiting for the program to end after its X server was killed";
  EXPECT_EQ(ReadFile(dir / "stderr"), "vulqa: the connection to the X server was lost\n");
  EXPECT_EQ(ReadFile(dir / "stdout"), "");
  fs::remove_all(dir);
}

// Whether `pid` came to catch SIGINT (its handler installed) within the
// patience of the tests.
bool AwaitSigintHandled(pid_t pid) {
  return Eventually([&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    }
    return false;
  });
}

// An X server that stops answering (a frozen desktop, a stalled forwarded
// connection) while the window connects, or while it shows the picture: the
// program waits on it inside Xlib (to draw, to close the window after the
// break key), and Ctrl-C pressed again still ends it, by SIGINT, on both ways
// to the desktop.
TEST(WindowFrozenServer, CtrlCStillEndsTheProgram) {
  struct Case {
    const char* what;
    const char* driver;  // SDL_VIDEODRIVER, or null for the program's own window
    bool frozen_at_start;  // else once the window shows
  };
  const Case cases[] = {
      {"its own window, connecting", nullptr, true},
      {"its own window, showing the picture", nullptr, false},
      {"SDL's window, connecting", "x11", true},
      {"SDL's window, showing the picture", "x11", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnXServer server;
    if (server.DisplayName().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
    const fs::path dir = fs::temp_directory_path() / ("vulqa-window-frozen-" + std::to_string(getpid()));
    fs::create_directories(dir);
    Fixture().Write(dir / "vulqa.v");
    if (c.driver != nullptr) setenv("SDL_VIDEODRIVER", c.driver, 1);
    if (c.frozen_at_start) server.Freeze(true);
    const pid_t pid = StartProgram(dir, server.DisplayName().c_str());
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_GT(pid, 0);
    const auto ended = [&](std::optional<int>& code) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != pid) return false;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    };
    std::optional<int> code;
    if (c.frozen_at_start) {
      // Until the program handles SIGINT itself, SIGINT's own action ends it,
      // which would prove nothing.
      EXPECT_TRUE(AwaitSigintHandled(pid)) << "gave up waiting for the program to handle SIGINT";
    } else {
      Display* x = nullptr;
      Eventually([&] { return (x = XOpenDisplay(server.DisplayName().c_str())) != nullptr; });
      ASSERT_NE(x, nullptr) << "gave up waiting for the X server " << server.DisplayName() << " to accept a connection";
      const Window window = AwaitWindowOf(x, pid);
      XCloseDisplay(x);  // the test's own connection would wait on the frozen server too
      EXPECT_NE(window, 0u) << "gave up waiting for the program's window to appear";
      server.Freeze(true);
    }
    // Ctrl-C as a user presses it, again and again, until the program ends.
    const bool gone = Eventually([&] {
      if (ended(code)) return true;
      kill(pid, SIGINT);
      return false;
    });
    if (!gone) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    server.Freeze(false);
    EXPECT_TRUE(gone) << "gave up waiting for Ctrl-C to end the program on a server that answers nothing";
    if (gone) {
      EXPECT_EQ(code, 128 + SIGINT) << "standard error has: " << ReadFile(dir / "stderr");
      // The break key's ^C where the program took it before it was held up; never the credit line.
      const std::string out = ReadFile(dir / "stdout");
      EXPECT_TRUE(out.empty() || out == "^C\n") << "standard output has \"" << out << "\"";
    }
    fs::remove_all(dir);
  }
}

// One Ctrl-C while the window waits on a server that does not answer yet is
// the break key, as anywhere before the key wait: once the server answers,
// the program ends at the key wait with "^C" and exit code 255.
TEST(WindowFrozenServer, OneCtrlCWhileConnectingIsTheBreakKey) {
  OwnXServer server;
  if (server.DisplayName().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
  const fs::path dir = fs::temp_directory_path() / ("vulqa-window-frozen-once-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Fixture().Write(dir / "vulqa.v");
  server.Freeze(true);
  const pid_t pid = StartProgram(dir, server.DisplayName().c_str());
  ASSERT_GT(pid, 0);
  // Until the program handles SIGINT itself, SIGINT's own action ends it.
  EXPECT_TRUE(AwaitSigintHandled(pid)) << "gave up waiting for the program to handle SIGINT";
  kill(pid, SIGINT);
  server.Freeze(false);
  const std::optional<int> code = AwaitExitOf(pid);
  if (!code) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(code, 255) << "gave up waiting for the break key to end the program; standard error has: "
                       << ReadFile(dir / "stderr");
  EXPECT_EQ(ReadFile(dir / "stdout"), "^C\n");
  fs::remove_all(dir);
}

// A desktop of 8 bits a pixel, where no window of ours can draw: one line
// that says so and what to do instead, exit code 1.
TEST(WindowEightBitServer, SaysWhatToDoInOneLineAndEndsWithExitCode1) {
  OwnXServer server({.screen = "800x600x8"});
  if (server.DisplayName().empty()) GTEST_SKIP() << "no Xvfb to start an X server of the test's own";
  const fs::path dir = fs::temp_directory_path() / ("vulqa-window-8bit-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Fixture().Write(dir / "vulqa.v");
  const pid_t pid = StartProgram(dir, server.DisplayName().c_str());
  ASSERT_GT(pid, 0);
  const std::optional<int> code = AwaitExitOf(pid);
  if (!code) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(code, 1) << "gave up waiting for the program to end on a server of 8 bits a pixel";
  const std::string err = ReadFile(dir / "stderr");
  EXPECT_EQ(err.rfind("vulqa: cannot open a window: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "not one line: " << err;
  EXPECT_NE(err.find("VULQA_DISPLAY=terminal"), std::string::npos) << "says nothing of what to do: " << err;
  EXPECT_EQ(ReadFile(dir / "stdout"), "");
  fs::remove_all(dir);
}

}  // namespace

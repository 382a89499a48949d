// The real program in a real window on the X display the tests were given:
// keys sent with xdotool, the window's pixels read back from the X server.
// Without a display (DISPLAY unset) the cases that need one are skipped.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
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
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

class WindowRun : public testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no X display (DISPLAY is unset)";
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr) << "cannot open the X display " << display;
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
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  void Start() {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int out = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      setenv("VULQA_DISPLAY", "window", 1);
      // Under the leak checker: libdbus, which SDL loads, keeps memory to the end.
      const char* lsan = std::getenv("LSAN_OPTIONS");
      const std::string options = std::string(lsan != nullptr ? lsan : "") + (lsan != nullptr ? ":" : "") +
                                  "print_suppressions=0:suppressions=" + VULQA_LSAN_SUPPRESSIONS;
      setenv("LSAN_OPTIONS", options.c_str(), 1);
      execl(VULQA_BINARY, VULQA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    window_ = FindWindow();
    ASSERT_NE(window_, 0u) << "no window of the program appeared";
  }

  // The top-level window the program opened, found by its process id.
  Window FindWindow() {
    const Atom pid_atom = XInternAtom(x_, "_NET_WM_PID", False);
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(x_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                 &data) == Success &&
              data != nullptr) {
            const long owner = *reinterpret_cast<long*>(data);
            XFree(data);
            XWindowAttributes attributes{};
            if (owner == pid_ && XGetWindowAttributes(x_, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
              const Window found = children[i];
              XFree(children);
              return found;
            }
          }
        }
        if (children != nullptr) XFree(children);
      }
      std::this_thread::sleep_for(10ms);
    }
    return 0;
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

  // Waits (a few seconds at most) until the window shows the file's picture in `area`.
  Image AwaitPicture(const Area& area) {
    Image image;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
      image = Capture();
      if (image.width >= area.x + area.width && image.height >= area.y + area.height && Mismatches(image, area) == 0) {
        return image;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the window never showed the picture in " << area.width << "x" << area.height << " at "
                  << area.x << "," << area.y;
    return image;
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

  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The exit code, or nullopt when the program did not end within `limit`.
  std::optional<int> AwaitExit(std::chrono::milliseconds limit = 5000ms) {
    for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string Output(const char* name) const {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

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

  // The window opens at the largest multiple of 640 x 480 the screen holds.
  Area whole_{0, 0, 640, 480};

  Display* x_ = nullptr;
  fs::path dir_;
  Fixture fixture_;
  pid_t pid_ = -1;
  Window window_ = 0;
};

TEST_F(WindowRun, ShowsTheFilesPixelsAtFourByThreeSharpAndCentredWithBlackBars) {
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

TEST_F(WindowRun, FirstKeyTurnsTheColoursButNotIndexZeroAndTheSecondEndsWithTheCreditLine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  Keys("a");
  std::this_thread::sleep_for(1s);
  const Motion motion = Compare(Capture(), whole_);
  EXPECT_GT(motion.zero_total, 0);
  EXPECT_EQ(motion.zero_changed, 0) << "pixels of index 0 must keep colour 0";
  EXPECT_LT(motion.others_unmoved, motion.others_total / 4) << "the colours should have moved";
  EXPECT_TRUE(Running());

  Keys("b");
  EXPECT_EQ(AwaitExit(), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
  EXPECT_EQ(Output("stderr"), "");
}

TEST_F(WindowRun, AltEnterBelongsToTheWindowAndStartsNoCycling) {
  ASSERT_NO_FATAL_FAILURE(Start());
  AwaitPicture(whole_);
  // Whether the picture moves over a third of a second.
  auto moving = [this] {
    const Image first = Capture();
    std::this_thread::sleep_for(300ms);
    const Image second = Capture();
    if (first.pixels.size() != second.pixels.size()) return true;
    for (std::size_t i = 0; i < first.pixels.size(); ++i) {
      if (!Near(first.pixels[i], second.pixels[i], 0)) return true;
    }
    return false;
  };
  // Into full screen and back (a bare X server without a desktop leaves the
  // window's size as it is): the picture stands still throughout.
  for (int toggle = 0; toggle < 2; ++toggle) {
    Keys("alt+Return");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(Running());
    EXPECT_FALSE(moving()) << "Alt+Enter started the cycling";
  }
  // The keyboard still works: a key starts the cycling, the next ends it.
  Keys("space");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(moving());
  Keys("Escape");
  EXPECT_EQ(AwaitExit(), 0);
  EXPECT_EQ(Output("stdout"), std::string(kCreditLine) + "\n");
}

TEST_F(WindowRun, BreakKeyCloseButtonAndSigintEndWith255) {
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
      std::this_thread::sleep_for(300ms);
    }
    switch (c.how) {
      case 0: Keys("ctrl+c"); break;
      case 1: CloseWindow(); break;
      case 2: kill(pid_, SIGINT); break;
      case 3: Keys("ctrl+Pause"); break;
    }
    EXPECT_EQ(AwaitExit(2000ms), 255);
    EXPECT_EQ(Output("stdout"), c.stdout_text);
    EXPECT_EQ(Output("stderr"), "");
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
}

// Needs no display: asking for a window where none can open is an error of one line.
TEST(WindowForced, WithoutADisplayEndsWithOneLineAndExitCode1) {
  const fs::path dir = fs::temp_directory_path() / ("vulqa-window-nodisplay-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Fixture().Write(dir / "vulqa.v");
  const std::string command = "cd '" + dir.string() +
                              "' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 VULQA_DISPLAY=window " +
                              VULQA_BINARY + " >stdout 2>stderr </dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream err(dir / "stderr");
  std::string line, rest;
  std::getline(err, line);
  std::getline(err, rest);
  EXPECT_EQ(line.rfind("vulqa: cannot open a window: ", 0), 0u) << line;
  EXPECT_NE(line.find("DISPLAY"), std::string::npos) << line;
  EXPECT_TRUE(rest.empty() && err.eof()) << "more than one line: " << rest;
  EXPECT_EQ(fs::file_size(dir / "stdout"), 0u);
  fs::remove_all(dir);
}

}  // namespace

// The window's pixels, as the X server holds them, for a fixed series of
// frames: the still picture, then the colour table cycled step by step (one
// entry taking its neighbour's colour each step, as the program cycles it),
// a frame drawn after every step and the window read back at some of them.
// Two builds of the window host that print the same lines show the same
// pixels: a change to how the frames are drawn or put is checked with it.
//
// window_shots [PICTURE]: shows PICTURE (default vulqa.v) in the window vulqa
// opens on $DISPLAY (SDL's where SDL_VIDEODRIVER=x11) and prints "WIDTHxHEIGHT still HASH" and then "WIDTHxHEIGHT
// step N HASH" for the checkpoints; exit code 1 when the window cannot open
// or never stands still.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/window_pixels.h"
#include "bench/x_windows.h"
#include "hosts/clock.h"
#include "hosts/window/host.h"
#include "hosts/window/open.h"
#include "machine/vga.h"

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Our own top-level window, found by its _NET_WM_PID.
Window FindOurs(Display* x) {
  const std::vector<Window> ours = bench::WindowsOf(x, getpid(), false);
  return ours.empty() ? 0 : ours.front();
}

// The window once it stands still: two reads 20 ms apart alike (5 s at most).
std::optional<std::pair<std::string, std::uint64_t>> Settled(Display* x, Window window) {
  std::optional<std::pair<std::string, std::uint64_t>> last;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = bench::WindowHash(x, window);
    if (now && last && *now == *last) return now;
    last = now;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const char* picture = argc > 1 ? argv[1] : "vulqa.v";
  std::vector<char> bytes(768 + 64000);
  std::ifstream file(picture, std::ios::binary);
  if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    std::fprintf(stderr, "window_shots: cannot read 64768 bytes from %s\n", picture);
    return 1;
  }
  vulqa::Vga adapter;
  vulqa::Clock clock = vulqa::Clock::Wall();
  adapter.SetMode(vulqa::PictureMode);
  adapter.Out(vulqa::DacWriteIndex, 0);
  for (int i = 0; i < 768; ++i) adapter.Out(vulqa::DacData, static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]));
  std::memcpy(adapter.FrameBufferForWriting().data(), bytes.data() + 768, 64000);

  // The window the program would open: its own on X11 without a GPU, SDL's
  // where SDL_VIDEODRIVER names a driver (x11 for SDL's on the same server).
  vulqa::HostOpened opened =
      vulqa::OpenWindow({.adapter = adapter, .clock = clock, .signals = nullptr}, vulqa::HostRequest::kByName);
  if (!opened) {
    std::fprintf(stderr, "window_shots: %s\n", opened.Error().c_str());
    return 1;
  }
  const std::unique_ptr<vulqa::Host> host = std::move(opened).Take();
  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) {
    std::fprintf(stderr, "window_shots: no X display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  Window window = 0;
  for (int i = 0; i < 250 && window == 0; ++i) {
    host->Wait(clock.Now() + std::chrono::milliseconds(20));
    host->DiscardKeys();
    window = FindOurs(x);
  }
  if (window == 0) {
    std::fprintf(stderr, "window_shots: the window did not appear\n");
    return 1;
  }
  host->Finish();
  auto report = [&](const std::string& what) {
    // An expose that came meanwhile is redrawn first, as the program would.
    host->DiscardKeys();
    host->Finish();
    const auto shot = Settled(x, window);
    if (!shot) {
      std::fprintf(stderr, "window_shots: the window did not stand still at %s\n", what.c_str());
      std::exit(1);
    }
    std::printf("%s %s %016llx\n", shot->first.c_str(), what.c_str(), static_cast<unsigned long long>(shot->second));
    std::fflush(stdout);
  };
  report("still");
  // The cycling's step: entry i takes the colour of entry i + 1, i running 1 to 254.
  const int checkpoints[] = {1, 2, 17, 254, 255, 1000, 3000};
  int step = 0;
  for (const int until : checkpoints) {
    for (; step < until; ++step) {
      const int entry = 1 + step % 254;
      adapter.Out(vulqa::DacReadIndex, static_cast<std::uint8_t>(entry + 1));
      const std::uint8_t r = adapter.In(vulqa::DacData), g = adapter.In(vulqa::DacData), b = adapter.In(vulqa::DacData);
      adapter.Out(vulqa::DacWriteIndex, static_cast<std::uint8_t>(entry));
      adapter.Out(vulqa::DacData, r);
      adapter.Out(vulqa::DacData, g);
      adapter.Out(vulqa::DacData, b);
      host->Finish();
    }
    report("step " + std::to_string(until));
  }
  XCloseDisplay(x);
  return 0;
}

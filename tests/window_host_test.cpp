// The window host's own event handling, on SDL's offscreen driver (a window
// nobody sees, which the host takes when SDL_VIDEODRIVER names it): no
// display is needed.
#include "hosts/window/host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "hosts/clock.h"
#include "machine/vga.h"

namespace vulqa {
namespace {

class WindowHostEvents : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* before = std::getenv("SDL_VIDEODRIVER")) saved_driver_ = before;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Result<std::unique_ptr<WindowHost>> opened =
        WindowHost::Open({.adapter = adapter_, .clock = clock_, .signals = nullptr}, HostRequest::kByName);
    if (!opened) GTEST_SKIP() << "SDL's offscreen driver cannot open a window here: " << opened.Error();
    host_ = std::move(opened).Take();
  }
  void TearDown() override {
    host_.reset();
    if (saved_driver_.empty()) {
      unsetenv("SDL_VIDEODRIVER");
    } else {
      setenv("SDL_VIDEODRIVER", saved_driver_.c_str(), 1);
    }
  }

  // Pushes `count` events of `type`, as SDL's drop handling makes them:
  // `file` a copy of its own when `with_text` is true.
  static void Push(Uint32 type, int count, bool with_text) {
    for (int i = 0; i < count; ++i) {
      SDL_Event event{};
      event.type = type;
      event.drop.file = with_text ? SDL_strdup("file:///tmp/dropped%20picture.v") : nullptr;
      ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
  }

  Vga adapter_;
  Clock clock_ = Clock::Wall();
  std::unique_ptr<WindowHost> host_;
  std::string saved_driver_;
};

// Every drop brings a copy of what was dropped, allocated by SDL for the
// program to free: a desktop dragging things over the window for hours must
// not make the program grow. SDL counts what it has allocated and not freed.
TEST_F(WindowHostEvents, WhatIsDroppedOnTheWindowIsFreedOnceTaken) {
  constexpr int kDrops = 200;
  // The queue's own entries are allocated once and then kept for reuse:
  // they are made by a first round of events that carry nothing.
  Push(SDL_USEREVENT, 4 * kDrops, false);
  host_->DiscardKeys();
  const int before = SDL_GetNumAllocations();
  ASSERT_GE(before, 0) << "this SDL counts no allocations";

  Push(SDL_DROPBEGIN, kDrops, false);
  Push(SDL_DROPFILE, kDrops, true);
  Push(SDL_DROPTEXT, kDrops, true);
  Push(SDL_DROPCOMPLETE, kDrops, false);
  ASSERT_EQ(SDL_GetNumAllocations(), before + 2 * kDrops);
  host_->DiscardKeys();
  EXPECT_EQ(SDL_GetNumAllocations(), before) << "copies of dropped files or text left unfreed";
}

// The line that says what to do after an error report about the picture
// goes where a desktop shows it: into the window's title.
TEST_F(WindowHostEvents, TheHintAfterAnErrorReportIsTheWindowsTitle) {
  SDL_Window* window = nullptr;
  for (Uint32 id = 1; id < 64 && window == nullptr; ++id) window = SDL_GetWindowFromID(id);
  ASSERT_NE(window, nullptr) << "the host's window is not among SDL's";
  EXPECT_STREQ(SDL_GetWindowTitle(window), "vulqa");
  host_->Hint("there is no vulqa.v in /srv: make one there");
  EXPECT_STREQ(SDL_GetWindowTitle(window), "vulqa: there is no vulqa.v in /srv: make one there");
}

}  // namespace
}  // namespace vulqa

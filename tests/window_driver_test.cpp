// Which of SDL's video drivers may open the window, and which window counts.
#include "hosts/window/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vulqa {
namespace {

// Debian's SDL 2.26, in its order.
const std::vector<std::string> kDebian = {"x11", "wayland", "KMSDRM", "offscreen", "dummy", "evdev"};

// One row of the table: `env` names only the variables the row sets, and `drivers` is the expected
// answer, comma-separated in kDebian's order, with "" for no driver at all.
struct DriversCase {
  const char* name;
  VideoEnvironment env;
  HostRequest request;
  const char* drivers;
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside DriversCase;
// without it a failure would print the struct's raw bytes.
void PrintTo(const DriversCase& c, std::ostream* os) { *os << c.name; }

class Drivers : public testing::TestWithParam<DriversCase> {};

// The whole list is compared, so order and separators count as well as membership: kDebian's six
// entries with both desktops, asked for by name, must shrink to exactly "x11,wayland,KMSDRM".
TEST_P(Drivers, AreThoseThatShowAWindowAndCanReachTheirDesktop) {
  EXPECT_EQ(DriversToTry(kDebian, GetParam().env, GetParam().request), GetParam().drivers);
}

constexpr HostRequest kByName = HostRequest::kByName, kAutomatic = HostRequest::kAutomatic;

// An empty environment still gives "x11,KMSDRM" by name but "" automatically. Wayland needs a way
// to its socket in either mode: a name with an absolute runtime folder, or, as the rows by name
// show, an absolute path or a handed-over socket. The lambda turns `name` into the test's name, so
// names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Sessions, Drivers,
    testing::Values(
        // Asked for by name: every driver that shows a window; never offscreen, dummy or evdev.
        DriversCase{"ByNameOnX11", {.display = ":0"}, kByName, "x11,KMSDRM"},
        DriversCase{"ByNameOnADesktopWithBoth",
                    {.display = ":0", .wayland_display = "wayland-0", .xdg_runtime_dir = "/run/user/1000"},
                    kByName, "x11,wayland,KMSDRM"},
        DriversCase{"ByNameWithoutADesktop", {}, kByName, "x11,KMSDRM"},
        // libwayland prints a line of its own when it has no runtime folder to look in.
        DriversCase{"NoWaylandWithoutARuntimeFolder", {.wayland_display = "wayland-0"}, kByName, "x11,KMSDRM"},
        DriversCase{"NoWaylandWithARelativeRuntimeFolder",
                    {.wayland_display = "wayland-0", .xdg_runtime_dir = "run"}, kByName, "x11,KMSDRM"},
        DriversCase{"WaylandByAbsolutePath", {.wayland_display = "/run/w/wayland-0"}, kByName, "x11,wayland,KMSDRM"},
        DriversCase{"WaylandByHandedOverSocket", {.wayland_socket = "5"}, kByName, "x11,wayland,KMSDRM"},
        // The automatic choice: only a desktop that the environment names.
        DriversCase{"AutomaticOnX11", {.display = ":0", .xdg_runtime_dir = "/run/user/1000"}, kAutomatic, "x11"},
        DriversCase{"AutomaticOnWayland", {.wayland_display = "wayland-0", .xdg_runtime_dir = "/run/user/1000"},
                    kAutomatic, "wayland"},
        DriversCase{"AutomaticOnBoth",
                    {.display = ":1", .wayland_display = "wayland-0", .xdg_runtime_dir = "/run/user/1000"},
                    kAutomatic, "x11,wayland"},
        DriversCase{"AutomaticWithoutADesktop", {.xdg_runtime_dir = "/run/user/1000"}, kAutomatic, ""},
        DriversCase{"AutomaticEmptyDisplay", {.display = ""}, kAutomatic, ""},
        DriversCase{"AutomaticWaylandWithoutARuntimeFolder", {.wayland_display = "wayland-0"}, kAutomatic, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// DISPLAY is set and the request is by name, which would list x11 if SDL had it; the empty answer
// therefore comes from the driver list alone.
TEST(Drivers, NoneWhereSdlHasOnlyThoseThatShowNothing) {
  EXPECT_EQ(DriversToTry({"offscreen", "dummy", "evdev"}, {.display = ":0"}, kByName), "");
}

// `driver` is the one in use; a null `user_drivers` means the variable is unset, which has rows
// apart from the empty string.
struct CountsCase {
  const char* driver;
  const char* user_drivers;  // SDL_VIDEODRIVER
  bool counts;
};

// The user's list is matched by whole entries, ignoring case: "x11,offscreen" makes offscreen
// count and "DUMMY" makes dummy count, but "dummyx" does not. Naming some other driver changes
// nothing.
TEST(WindowCounts, OnlyWhereADriverShowsItOrTheUserNamedTheDriver) {
  for (const CountsCase& c : {
           CountsCase{"x11", nullptr, true},
           CountsCase{"wayland", nullptr, true},
           CountsCase{"KMSDRM", nullptr, true},
           CountsCase{"offscreen", nullptr, false},
           CountsCase{"dummy", nullptr, false},
           CountsCase{"evdev", nullptr, false},
           CountsCase{"offscreen", "", false},
           CountsCase{"offscreen", "x11", false},
           CountsCase{"dummy", "x11,wayland", false},
           CountsCase{"offscreen", "offscreen", true},
           CountsCase{"offscreen", "x11,offscreen", true},
           CountsCase{"dummy", "DUMMY", true},
           CountsCase{"dummy", "dummyx", false},
           CountsCase{"", nullptr, false},
       }) {
    // EXPECT rather than ASSERT lets the later rows run after a failure, and the message
    // identifies the row, since they all share one test name.
    EXPECT_EQ(WindowCounts(c.driver, c.user_drivers), c.counts)
        << c.driver << " with SDL_VIDEODRIVER=" << (c.user_drivers == nullptr ? "(unset)" : c.user_drivers);
  }
}

}  // namespace
}  // namespace vulqa

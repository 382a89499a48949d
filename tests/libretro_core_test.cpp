// The libretro core, built as the front ends load it, in a front end of the
// test's own: the program's sequence and endings as the headless run checks
// them, what the front end is handed (frames, duplicates, geometry, silence,
// messages), restart and closing at any moment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/headless_run.h"
#include "tests/libretro_front_end.h"

namespace vulqa::testing {
namespace {

constexpr std::uint16_t Button(unsigned id) { return static_cast<std::uint16_t>(1u << id); }

// A picture file of a name of its own, anywhere: the core takes any content.
class Content {
 public:
  explicit Content(const std::vector<std::uint8_t>& bytes) : path_(folder_.Path() / "my picture.v") {
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
  std::string Path() const { return path_.string(); }

 private:
  Folder folder_;
  std::filesystem::path path_;
};

// A 6-bit colour as the screen shows it, worked out by hand: v * 255 / 63, rounded.
std::uint32_t Rgb(const Colour& c) {
  const auto level = [](unsigned v) { return (v * 255 + 31) / 63; };
  return level(c.red) << 16 | level(c.green) << 8 | level(c.blue);
}

// One step of the cycling, one copy at a time: step k of a sweep (k =
// 1..255) gives entry k the colour of entry k + 1 (entry 0 after 255), and
// the last step of a sweep gives entry 254 the colour entry 1 has by then.
void Step(ColourTable& colours, int& k) {
  colours[static_cast<std::size_t>(k)] = colours[static_cast<std::size_t>((k + 1) % 256)];
  if (k == 255) {
    colours[254] = colours[1];
    k = 0;
  }
  ++k;
}

ColourTable Cycled(ColourTable colours, long steps) {
  int k = 1;
  for (long step = 0; step < steps; ++step) Step(colours, k);
  return colours;
}

enum class Shows { kBlack, kPicture };

// Every pixel of the picture's rows 8..191 (below the first text row, above
// the status row) of `frame`: the frame buffer of the file (or all index 0)
// through `colours`.
void ExpectPicture(const FrontEnd::Frame& frame, const ColourTable& colours, Shows shows) {
  ASSERT_EQ(frame.width, 320u);
  ASSERT_EQ(frame.height, 200u);
  int wrong = 0;
  for (unsigned y = 8; y < 192; ++y) {
    for (unsigned x = 0; x < 320; ++x) {
      const std::size_t k = y * 320 + x;
      const std::size_t index = shows == Shows::kBlack ? 0 : k % 253 + 1;
      if (frame.At(x, y) != Rgb(colours[index]) && ++wrong <= 3) {
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << frame.At(x, y) << " for "
                      << Rgb(colours[index]);
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// How many steps of the cycling a picture frame of the file's pixels shows
// (its entries 1..253 are the colours of its first 253 pixels); none if no
// number up to `most` gives its colours.
std::optional<long> StepsShown(const FrontEnd::Frame& frame, ColourTable colours, long most = 100000) {
  int k = 1;
  for (long steps = 0; steps <= most; ++steps) {
    bool same = true;
    for (unsigned entry = 1; entry <= 253 && same; ++entry) same = frame.At(entry - 1, 0) == Rgb(colours[entry]);
    if (same) return steps;
    Step(colours, k);
  }
  return std::nullopt;
}

// --- the program's sequence, as the headless run has it ---

struct Input {
  int frame;  // before which retro_run it comes (the first is 0)
  unsigned keycode = RETROK_UNKNOWN;
  std::uint32_t character = 0;
  std::uint16_t modifiers = 0;
  std::uint16_t buttons = 0;  // held for one frame, when no key
};
Input Key(int frame, unsigned keycode, std::uint32_t character, std::uint16_t modifiers = 0) {
  return {frame, keycode, character, modifiers};
}
Input Pad(int frame, std::uint16_t buttons) { return {frame, RETROK_UNKNOWN, 0, 0, buttons}; }

struct CoreCase {
  std::string name{};
  std::size_t file_size = 64768;
  std::vector<Input> inputs{};
  int exit_code = 0;
  // The colour table the last picture frame shows: the adapter's default,
  // the file's, or the file's after some steps of the cycling.
  enum class Colours { kDefault, kFile, kCycled } colours = Colours::kDefault;
  Shows shows = Shows::kBlack;
  bool text_mode = false;
  std::vector<std::string> rows{};  // the first rows at the end; a pattern after "re:"
  std::string status{};
};
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

constexpr int kFrames = 8;
const std::string kCredit = "Compiled By QUARVELTIX For VULQA 95";
const std::string kReport100 = "re:Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.";
const std::string kEnded = "Ended with exit code 0";
const std::string kBroken = "Ended by the break key: exit code 255";
const std::string kShort = "Picture file too short: exit code 100";

class CoreSequence : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreSequence, EndsAsTheProgramDoes) {
  const CoreCase& c = GetParam();
  const std::vector<std::uint8_t> file = PictureBytes(std::max<std::size_t>(c.file_size, 64768));
  const Content content({file.begin(), file.begin() + static_cast<long>(c.file_size)});
  FrontEnd front_end;
  ASSERT_TRUE(front_end.Load(content.Path()));
  for (int frame = 0; frame < kFrames; ++frame) {
    std::uint16_t buttons = 0;
    for (const Input& input : c.inputs) {
      if (input.frame != frame) continue;
      if (input.buttons != 0) {
        buttons |= input.buttons;
      } else {
        front_end.Type(input.keycode, input.character, input.modifiers);
      }
    }
    front_end.Hold(buttons);
    front_end.Run();
  }
  // Long after the end, the end is still shown.
  front_end.Run(70);

  EXPECT_EQ(front_end.ToldExitCode(), c.exit_code);
  EXPECT_EQ(front_end.last.width, c.text_mode ? 720u : 320u);
  EXPECT_EQ(front_end.last.height, c.text_mode ? 400u : 200u);
  for (std::size_t row = 0; row < c.rows.size(); ++row) {
    const std::string shown = front_end.Row(static_cast<int>(row));
    if (c.rows[row].starts_with("re:")) {
      EXPECT_TRUE(std::regex_match(shown, std::regex(c.rows[row].substr(3)))) << "row " << row << ": " << shown;
    } else {
      EXPECT_EQ(shown, c.rows[row]) << "row " << row;
    }
  }
  EXPECT_EQ(front_end.Row(24), c.status) << "the status row";
  ASSERT_FALSE(front_end.picture_frames.empty());
  const FrontEnd::Frame& picture = front_end.picture_frames.back();
  switch (c.colours) {
    case CoreCase::Colours::kDefault: ExpectPicture(picture, Vga::DefaultPalette(), c.shows); break;
    case CoreCase::Colours::kFile: ExpectPicture(picture, PaletteOf(file), c.shows); break;
    case CoreCase::Colours::kCycled: {
      const std::optional<long> steps = StepsShown(picture, PaletteOf(file));
      ASSERT_TRUE(steps.has_value()) << "the colours are no state of the cycling";
      EXPECT_GT(*steps, 0);
      ExpectPicture(picture, Cycled(PaletteOf(file), *steps), c.shows);
      break;
    }
  }
}

using Colours = CoreCase::Colours;
constexpr std::uint16_t kA = Button(RETRO_DEVICE_ID_JOYPAD_A), kStart = Button(RETRO_DEVICE_ID_JOYPAD_START),
                        kSelect = Button(RETRO_DEVICE_ID_JOYPAD_SELECT);

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreSequence,
    ::testing::Values(
        CoreCase{.name = "NormalWayOut", .inputs = {Key(1, RETROK_a, 'a'), Key(1, RETROK_b, 'b')},
                 .colours = Colours::kFile, .shows = Shows::kPicture, .text_mode = true, .rows = {kCredit, "_", ""},
                 .status = kEnded},
        CoreCase{.name = "EmptyFile", .file_size = 0, .inputs = {Key(1, RETROK_a, 'a')}, .exit_code = 100,
                 .rows = {kReport100, ""}, .status = kShort},
        CoreCase{.name = "PaletteCutShort", .file_size = 767, .exit_code = 100, .rows = {kReport100},
                 .status = kShort},
        CoreCase{.name = "PaletteOnly", .file_size = 768, .exit_code = 100, .colours = Colours::kFile,
                 .rows = {kReport100}, .status = kShort},
        CoreCase{.name = "PixelsOneShort", .file_size = 64767, .exit_code = 100, .colours = Colours::kFile,
                 .rows = {kReport100}, .status = kShort},
        CoreCase{.name = "LongerFile", .file_size = 70000, .inputs = {Key(1, RETROK_a, 'a'), Key(3, RETROK_b, 'b')},
                 .colours = Colours::kCycled, .shows = Shows::kPicture, .text_mode = true, .rows = {kCredit},
                 .status = kEnded},
        // An extended key is two keys to the program: the second ends the cycling at once.
        CoreCase{.name = "ExtendedFirstKey", .inputs = {Key(1, RETROK_UP, 0)}, .colours = Colours::kFile,
                 .shows = Shows::kPicture, .text_mode = true, .rows = {kCredit, "_", ""}, .status = kEnded},
        CoreCase{.name = "BreakAtFirstWait", .inputs = {Key(1, RETROK_c, 3, RETROKMOD_CTRL)}, .exit_code = 255,
                 .colours = Colours::kFile, .shows = Shows::kPicture, .rows = {"re:\\^C\\?*"}, .status = kBroken},
        CoreCase{.name = "CtrlBreakWhileCycling",
                 .inputs = {Key(1, RETROK_a, 'a'), Key(3, RETROK_PAUSE, 0, RETROKMOD_CTRL)}, .exit_code = 255,
                 .colours = Colours::kCycled, .shows = Shows::kPicture, .text_mode = true, .rows = {kCredit, "^C", "_", ""}, .status = kBroken},
        CoreCase{.name = "RetroPadOnly", .inputs = {Pad(1, kA), Pad(4, kStart)}, .colours = Colours::kCycled,
                 .shows = Shows::kPicture,
                 .text_mode = true, .rows = {kCredit, "_", ""}, .status = kEnded},
        CoreCase{.name = "RetroPadBreak", .inputs = {Pad(1, kSelect), Pad(2, kSelect | kStart)}, .exit_code = 255,
                 .colours = Colours::kFile, .shows = Shows::kPicture, .rows = {"re:\\^C\\?*"}, .status = kBroken}),
    [](const auto& info) { return info.param.name; });


// --- the cycling ---

// Each frame is a seventieth of a second of machine time: 14,285,714 ns, or
// 119 1/21 steps of 120 us. The key is taken at the start of the frame it is
// pressed before; that frame and each after it runs key tests until the
// first at or past the frame's end, so after k frames of cycling the picture
// shows the smallest whole number of steps of at least k * 2500 / 21.
TEST(CoreCycling, EachFrameIsASeventiethOfASecondOfTheCycling) {
  const std::vector<std::uint8_t> file = PictureBytes();
  const Content content(file);
  FrontEnd front_end;
  ASSERT_TRUE(front_end.Load(content.Path()));
  front_end.Run(3);
  front_end.Type(RETROK_a, 'a');
  constexpr long kCyclingFrames = 43;
  for (long k = 1; k <= kCyclingFrames; ++k) {
    front_end.Run();
    const long steps = (k * 2500 + 20) / 21;
    EXPECT_EQ(StepsShown(front_end.last, PaletteOf(file), 2 * steps), steps) << "after " << k << " frames";
  }
  ExpectPicture(front_end.last, Cycled(PaletteOf(file), (kCyclingFrames * 2500 + 20) / 21), Shows::kPicture);

  // The same colours as the headless run that ends after as many steps.
  const long steps = (kCyclingFrames * 2500 + 20) / 21;
  const Outcome headless =
      RunProgram(file, {{0ms, "a"}, {Machine::kKeyTestInterval * steps - Machine::kKeyTestInterval / 2, "b"}});
  ASSERT_EQ(headless.exit_status, 0);
  ExpectPicture(front_end.last, headless.colours, Shows::kPicture);

  front_end.Type(RETROK_b, 'b');
  front_end.Run();
  EXPECT_EQ(front_end.ToldExitCode(), 0);
  EXPECT_EQ(front_end.Row(0), kCredit);
}

// --- what the front end is handed ---

TEST(CoreFrontEnd, SaysWhatItIsAndWhatItShows) {
  const Content content(PictureBytes());
  FrontEnd front_end;
  EXPECT_EQ(front_end.ApiVersion(), 1u);
  EXPECT_STREQ(front_end.info.library_name, "vulqa");
  EXPECT_STREQ(front_end.info.valid_extensions, "v");
  EXPECT_TRUE(front_end.info.need_fullpath);
  ASSERT_TRUE(front_end.Load(content.Path()));
  EXPECT_EQ(front_end.pixel_format, RETRO_PIXEL_FORMAT_XRGB8888);
  EXPECT_EQ(front_end.av.geometry.base_width, 320u);
  EXPECT_EQ(front_end.av.geometry.base_height, 200u);
  EXPECT_EQ(front_end.av.geometry.max_width, 720u);
  EXPECT_EQ(front_end.av.geometry.max_height, 400u);
  EXPECT_FLOAT_EQ(front_end.av.geometry.aspect_ratio, 4.0f / 3.0f);
  EXPECT_DOUBLE_EQ(front_end.av.timing.fps, 70.0);
  EXPECT_DOUBLE_EQ(front_end.av.timing.sample_rate, 44100.0);
  // No save states.
  EXPECT_EQ(front_end.serialize_size(), 0u);
  char state[16];
  EXPECT_FALSE(front_end.serialize(state, sizeof state));
}

// While the picture stands still, the one frame stays shown: the front end
// gets duplicates if it takes them, the same pixels again if not; a
// seventieth of a second of silence every frame either way.
TEST(CoreFrontEnd, StillPictureIsHandedOverOnce) {
  const Content content(PictureBytes());
  for (const bool can_dupe : {true, false}) {
    FrontEnd front_end({.can_dupe = can_dupe});
    ASSERT_TRUE(front_end.Load(content.Path()));
    front_end.Run(30);
    EXPECT_EQ(front_end.frames_with_pixels, can_dupe ? 1 : 30) << can_dupe;
    EXPECT_EQ(front_end.duplicates, can_dupe ? 29 : 0) << can_dupe;
    EXPECT_EQ(front_end.samples, 30u * 630) << can_dupe;
    EXPECT_EQ(front_end.polls, 30) << "the input is read every frame";
    ASSERT_FALSE(front_end.picture_frames.empty());
    for (const FrontEnd::Frame& frame : front_end.picture_frames) {
      EXPECT_EQ(frame.pixels, front_end.picture_frames.front().pixels) << can_dupe;
    }
    ExpectPicture(front_end.last, PaletteOf(PictureBytes()), Shows::kPicture);
    EXPECT_TRUE(front_end.geometries.empty()) << "the picture is the size the front end was told at loading";
  }
}

// A front end that starts its video anew (RetroArch toggling full screen)
// keeps no frame for the duplicates to repeat: a still screen is handed over
// again each second, 70 frames after the last, the picture as much as the
// text screen at the end.
TEST(CoreFrontEnd, StillScreenIsHandedOverAgainEachSecond) {
  const Content content(PictureBytes());
  FrontEnd front_end;
  ASSERT_TRUE(front_end.Load(content.Path()));
  front_end.Run(70);
  EXPECT_EQ(front_end.frames_with_pixels, 1) << "frame 1, then 69 duplicates";
  front_end.Run();
  EXPECT_EQ(front_end.frames_with_pixels, 2) << "frame 71";
  ASSERT_EQ(front_end.picture_frames.size(), 2u);
  EXPECT_EQ(front_end.picture_frames[1].pixels, front_end.picture_frames[0].pixels);
  front_end.Run(70);
  EXPECT_EQ(front_end.frames_with_pixels, 3) << "frame 141";
  EXPECT_EQ(front_end.duplicates, 138);

  front_end.Type(RETROK_a, 'a');
  front_end.Type(RETROK_b, 'b');
  front_end.Run();
  ASSERT_EQ(front_end.last.width, 720u);
  const FrontEnd::Frame ending = front_end.last;
  const int handed = front_end.frames_with_pixels;
  front_end.Run(69);
  EXPECT_EQ(front_end.frames_with_pixels, handed);
  front_end.Run();
  EXPECT_EQ(front_end.frames_with_pixels, handed + 1) << "70 frames after the text screen";
  EXPECT_EQ(front_end.last.pixels, ending.pixels);
  EXPECT_EQ(front_end.geometries.size(), 1u) << "the text screen's size, told once";
}

// While the colours cycle every frame is new; at the end the text screen's
// size comes with the frame that shows it, at 4:3 again.
TEST(CoreFrontEnd, CyclingFramesAndTheTextScreensGeometry) {
  const Content content(PictureBytes());
  FrontEnd front_end;
  ASSERT_TRUE(front_end.Load(content.Path()));
  front_end.Run();
  front_end.Type(RETROK_a, 'a');
  front_end.Run(10);
  EXPECT_EQ(front_end.frames_with_pixels, 11);
  EXPECT_EQ(front_end.duplicates, 0);
  front_end.Type(RETROK_b, 'b');
  front_end.Run(10);
  EXPECT_EQ(front_end.frames_with_pixels, 12) << "the text screen once, then duplicates";
  ASSERT_EQ(front_end.geometries.size(), 1u);
  EXPECT_EQ(front_end.geometries[0].base_width, 720u);
  EXPECT_EQ(front_end.geometries[0].base_height, 400u);
  EXPECT_FLOAT_EQ(front_end.geometries[0].aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(front_end.last.width, 720u);
  // A front end that asks again (after its video driver started anew) hears of the text screen.
  EXPECT_EQ(front_end.AvInfoNow().geometry.base_width, 720u);
  EXPECT_EQ(front_end.AvInfoNow().geometry.base_height, 400u);
}

// --- restart, closing, content ---

TEST(CoreRestart, RunsTheProgramAgainFromTheStart) {
  const std::vector<std::uint8_t> file = PictureBytes();
  const Content content(file);
  FrontEnd front_end;
  ASSERT_TRUE(front_end.Load(content.Path()));
  front_end.Run();
  front_end.Type(RETROK_a, 'a');
  front_end.Type(RETROK_b, 'b');
  front_end.Run(5);
  ASSERT_EQ(front_end.ToldExitCode(), 0);
  ASSERT_EQ(front_end.last.width, 720u);

  // Keys after the end change nothing, and nothing more is told.
  const std::size_t messages = front_end.messages.size();
  const int frames = front_end.frames_with_pixels;
  front_end.Type(RETROK_a, 'a');
  front_end.Type(RETROK_c, 3, RETROKMOD_CTRL);
  front_end.Run(5);
  EXPECT_EQ(front_end.messages.size(), messages);
  EXPECT_EQ(front_end.frames_with_pixels, frames);

  front_end.reset();
  front_end.Run();
  EXPECT_EQ(front_end.last.width, 320u) << "the picture again";
  ExpectPicture(front_end.last, PaletteOf(file), Shows::kPicture);
  EXPECT_EQ(front_end.Row(24).find("exit code"), std::string::npos) << "no ending over the picture";
  ASSERT_EQ(front_end.geometries.size(), 2u);
  EXPECT_EQ(front_end.geometries[1].base_width, 320u);
  EXPECT_EQ(front_end.geometries[1].base_height, 200u);
  // A key the program had not read before the restart is gone with it.
  front_end.Run(5);
  EXPECT_EQ(front_end.last.width, 320u);
  front_end.Type(RETROK_c, 3, RETROKMOD_CTRL);
  front_end.Run();
  EXPECT_EQ(front_end.ToldExitCode(), 255) << "the second run ends its own way";
  EXPECT_EQ(front_end.Row(24), "Ended by the break key: exit code 255");
}

// A RetroPad press is held back a frame (for the keyboard key that may have
// made it); one held back when the restart comes is gone with it too, and a
// button still held is no new press.
TEST(CoreRestart, RetroPadPressesBeforeItAreGone) {
  const std::vector<std::uint8_t> file = PictureBytes();
  const Content content(file);
  for (const bool held_on : {false, true}) {
    FrontEnd front_end;
    ASSERT_TRUE(front_end.Load(content.Path()));
    front_end.Run(3);
    front_end.Hold(Button(RETRO_DEVICE_ID_JOYPAD_A));
    front_end.Run();
    front_end.reset();
    if (!held_on) front_end.Hold(0);
    front_end.Run(5);
    EXPECT_EQ(front_end.picture_frames.size(), 2u) << "the picture, then again after the restart; held on: " << held_on;
    ExpectPicture(front_end.last, PaletteOf(file), Shows::kPicture);
  }
}

// Closing the content at any moment ends the program there; another
// content after it runs from its own start.
TEST(CoreClosing, AtAnyMoment) {
  const Content content(PictureBytes());
  const Content other(PictureBytes(100));
  struct Moment {
    const char* what;
    int frames_before_key, frames_after_key;
    bool key;
  };
  const Moment moments[] = {
      {"before its first frame", 0, 0, false},
      {"at the still picture", 5, 0, false},
      {"while cycling", 1, 5, true},
  };
  for (const Moment& moment : moments) {
    FrontEnd front_end;
    ASSERT_TRUE(front_end.Load(content.Path())) << moment.what;
    front_end.Run(moment.frames_before_key);
    if (moment.key) front_end.Type(RETROK_a, 'a');
    front_end.Run(moment.frames_after_key);
    front_end.Unload();
    EXPECT_FALSE(front_end.ToldExitCode().has_value()) << moment.what;

    ASSERT_TRUE(front_end.Load(other.Path())) << moment.what;
    front_end.Run();
    EXPECT_EQ(front_end.ToldExitCode(), 100) << moment.what;
  }
}

// Loads `path` on a thread of its own and waits for the answer, at most
// `seconds`; none if the core is still loading then. A named pipe that the
// core waits on is then opened and closed from this side, so that the load
// ends and the test with it.
std::optional<bool> LoadWithin(FrontEnd& front_end, const std::string& path, int seconds) {
  std::future<bool> loaded = std::async(std::launch::async, [&] { return front_end.Load(path); });
  if (loaded.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) return loaded.get();
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  loaded.wait();
  return std::nullopt;
}

TEST(CoreContent, UnreadableContentIsRefusedWithTheReason) {
  Folder folder;
  const std::string missing = (folder.Path() / "gone.v").string();
  const std::string directory = (folder.Path() / "pictures.v").string();
  std::filesystem::create_directory(directory);
  // A named pipe has no writer: opening it the usual way waits for one.
  const std::string pipe = (folder.Path() / "pipe.v").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A name with controls in it is said with them spelt out, so that the log
  // on a terminal is not driven by it.
  const std::string odd = (folder.Path() / "a\x1b]2;T\a\xff" "b.v").string();
  const std::string odd_shown = folder.Path().string() + "/a\\x1b]2;T\\x07\\xff" "b.v";
  struct Case {
    std::string path, reason, shown;
  };
  for (const Case& c : {Case{missing, "No such file or directory", missing}, Case{directory, "is not a file", directory},
                        Case{pipe, "is not a file", pipe}, Case{odd, "No such file or directory", odd_shown}}) {
    // The log that came with the first environment is the one kept.
    FrontEnd front_end({.second_environment_without_log = true});
    const std::optional<bool> loaded = LoadWithin(front_end, c.path, 10);
    ASSERT_TRUE(loaded.has_value()) << "waited 10 s for the core to refuse " << c.path << ": it is still loading";
    EXPECT_FALSE(*loaded) << c.path;
    ASSERT_EQ(front_end.messages.size(), 1u) << c.path;
    EXPECT_NE(front_end.messages[0].find(c.shown), std::string::npos) << front_end.messages[0];
    EXPECT_NE(front_end.messages[0].find(c.reason), std::string::npos) << front_end.messages[0];
    ASSERT_FALSE(front_end.log.empty());
    EXPECT_NE(front_end.log.back().find(c.shown), std::string::npos) << front_end.log.back();
  }
}

// Calls out of turn: frames, restart and closing with no content, and
// closing twice, hand nothing over and leave the next content its own run.
TEST(CoreContract, CallsWithNoContentDoNothing) {
  const std::vector<std::uint8_t> file = PictureBytes();
  const Content content(file);
  FrontEnd front_end;
  front_end.Run(3);
  front_end.reset();
  front_end.Unload();
  EXPECT_EQ(front_end.frames_with_pixels + front_end.duplicates, 0);
  EXPECT_EQ(front_end.samples, 0u);
  EXPECT_EQ(front_end.polls, 0);

  ASSERT_TRUE(front_end.Load(content.Path()));
  front_end.Run();
  ExpectPicture(front_end.last, PaletteOf(file), Shows::kPicture);
  front_end.Unload();
  front_end.Unload();
  const int handed = front_end.frames_with_pixels + front_end.duplicates;
  front_end.Run(3);
  front_end.reset();
  EXPECT_EQ(front_end.frames_with_pixels + front_end.duplicates, handed) << "nothing after closing";
  EXPECT_TRUE(front_end.messages.empty());
}

// A front end that cannot show 32-bit pixels is refused with the reason; one
// with no keyboard still has the RetroPad: A then Start end the run.
TEST(CoreContract, FrontEndsThatOfferLess) {
  const Content content(PictureBytes());
  FrontEnd no_xrgb8888({.takes_xrgb8888 = false});
  EXPECT_FALSE(no_xrgb8888.Load(content.Path()));
  ASSERT_FALSE(no_xrgb8888.log.empty());
  EXPECT_NE(no_xrgb8888.log.back().find("XRGB8888"), std::string::npos) << no_xrgb8888.log.back();

  FrontEnd no_keyboard({.takes_keyboard = false});
  ASSERT_TRUE(no_keyboard.Load(content.Path()));
  no_keyboard.Run();
  for (const std::uint16_t buttons : {Button(RETRO_DEVICE_ID_JOYPAD_A), std::uint16_t{0},
                                      Button(RETRO_DEVICE_ID_JOYPAD_START), std::uint16_t{0}}) {
    no_keyboard.Hold(buttons);
    no_keyboard.Run(2);
  }
  no_keyboard.Run(3);
  EXPECT_EQ(no_keyboard.ToldExitCode(), 0);
  EXPECT_EQ(no_keyboard.Row(0), kCredit);
}

// A front end that hands over the bytes instead of the path.
TEST(CoreContent, BytesInMemoryAsWell) {
  const std::vector<std::uint8_t> file = PictureBytes();
  FrontEnd front_end;
  ASSERT_TRUE(front_end.LoadBytes(file));
  front_end.Run();
  ExpectPicture(front_end.last, PaletteOf(file), Shows::kPicture);

  FrontEnd short_one;
  ASSERT_TRUE(short_one.LoadBytes({file.begin(), file.begin() + 1000}));
  short_one.Run();
  EXPECT_EQ(short_one.ToldExitCode(), 100);
}

}  // namespace
}  // namespace vulqa::testing

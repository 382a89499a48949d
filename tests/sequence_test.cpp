// The whole program, from the mode set to its end, on the headless PC.
#include <gtest/gtest.h>

#include <regex>

#include "tests/headless_run.h"

namespace vulqa::testing {
namespace {

// Expected pixels of a run that stops before the picture is stored: every byte 0. A pixel read cut
// short must leave this too, as the case of 64767 bytes shows, so no part of the picture may reach
// the screen.
const std::vector<std::uint8_t> kBlack(FrameBufferSize, 0);

// Skips the 768 palette bytes and takes the 64000 pixel bytes after them (768 + 64000 = 64768).
// The file must hold at least 64768 bytes, or the end iterator lies outside it; bytes beyond that
// are ignored.
std::vector<std::uint8_t> PixelBlock(const std::vector<std::uint8_t>& file) {
  return {file.begin() + 768, file.begin() + 64768};
}

// What the colour table holds after one cycling step: entry 1 took entry 2's colour.
ColourTable AfterOneStep(ColourTable colours) {
  colours[1] = colours[2];
  return colours;
}

// One run and what it must leave behind. The defaults stand for a full-length picture, no keys,
// exit status 0, the default palette and a black screen still in picture mode, so a case names
// only what differs.
struct SequenceCase {
  std::string name{};
  std::size_t file_size = 64768;
  // Kept apart from a file_size of 0: a missing file fails at the open with 2, an empty one opens
  // and fails at the first read with 100.
  bool no_file = false;  // no picture at all
  std::vector<Keystrokes> script{};
  int exit_status = 0;
  // The cycling does one step before a waiting key can end it, so even with both keys there at 0
  // ms the table ends one step on from the file's, not equal to it.
  enum class Colours { kDefault, kFile, kFileAfterOneStep } colours = Colours::kDefault;
  enum class Screen { kBlack, kPicture } screen = Screen::kBlack;
  std::uint8_t mode = PictureMode;
  std::string console{};  // exact, or a pattern after "re:"
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }


class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, EndsAsExpected) {
  const SequenceCase& c = GetParam();
  // Never shorter than a whole picture, even when the program gets less, so the expected palette
  // and pixels can still be cut from it. With a file_size of 768 the program sees the palette
  // alone, while the comparison still has all 64768 bytes.
  const std::vector<std::uint8_t> file = PictureBytes(std::max<std::size_t>(c.file_size, 64768));
  std::optional<std::vector<std::uint8_t>> picture;
  if (!c.no_file) picture.emplace(file.begin(), file.begin() + static_cast<long>(c.file_size));

  const Outcome out = RunProgram(std::move(picture), c.script);

  EXPECT_EQ(out.exit_status, c.exit_status);
  EXPECT_EQ(out.mode, c.mode);
  // The pattern has to match the whole console text, so extra output before or after the report
  // fails the case.
  if (c.console.starts_with("re:")) {
    EXPECT_TRUE(std::regex_match(out.console, std::regex(c.console.substr(3)))) << out.console;
  } else {
    EXPECT_EQ(out.console, c.console);
  }
  switch (c.colours) {
    case SequenceCase::Colours::kDefault: EXPECT_EQ(out.colours, Vga::DefaultPalette()); break;
    case SequenceCase::Colours::kFile: EXPECT_EQ(out.colours, PaletteOf(file)); break;
    case SequenceCase::Colours::kFileAfterOneStep: EXPECT_EQ(out.colours, AfterOneStep(PaletteOf(file))); break;
  }
  EXPECT_EQ(out.frame_buffer, c.screen == SequenceCase::Screen::kBlack ? kBlack : PixelBlock(file));
}

using Colours = SequenceCase::Colours;
using Screen = SequenceCase::Screen;
const std::string kCredit = "Compiled By QUARVELTIX For VULQA 95\n";
// The code is given in three digits, as the report prints it. The place is left open as hex
// digits, because it differs between call sites. The report's closing \r\n reaches the console as
// a single \n.
std::string Report(const char* code) { return "re:^Runtime error " + std::string(code) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n$"; }

// The picture mode stays after an error stop or a break before the closing;
// the closing's text mode leaves the colour table as the cycling left it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sequence,
    ::testing::Values(
        SequenceCase{.name = "NormalWayOut", .script = {{0ms, "a"}, {0ms, "b"}},
                     .colours = Colours::kFileAfterOneStep, .screen = Screen::kPicture, .mode = ColourTextMode,
                     .console = kCredit},
        SequenceCase{.name = "NoFile", .file_size = 0, .no_file = true, .script = {{0ms, "a"}}, .exit_status = 2,
                     .console = Report("002")},
        SequenceCase{.name = "EmptyFile", .file_size = 0, .script = {{0ms, "a"}}, .exit_status = 100,
                     .console = Report("100")},
        SequenceCase{.name = "PaletteCutShort", .file_size = 767, .script = {{0ms, "a"}}, .exit_status = 100,
                     .console = Report("100")},
        SequenceCase{.name = "PaletteOnly", .file_size = 768, .script = {{0ms, "a"}}, .exit_status = 100,
                     .colours = Colours::kFile, .console = Report("100")},
        SequenceCase{.name = "PixelsOneShort", .file_size = 64767, .script = {{0ms, "a"}}, .exit_status = 100,
                     .colours = Colours::kFile, .console = Report("100")},
        SequenceCase{.name = "LongerFile", .file_size = 70000, .script = {{0ms, "ab"}},
                     .colours = Colours::kFileAfterOneStep, .screen = Screen::kPicture, .mode = ColourTextMode,
                     .console = kCredit},
        // The second half of an extended key is the key the first key test sees.
        SequenceCase{.name = "ExtendedFirstKey", .script = {{0ms, "\x1b[A"}}, .colours = Colours::kFileAfterOneStep,
                     .screen = Screen::kPicture, .mode = ColourTextMode, .console = kCredit},
        SequenceCase{.name = "BreakAtFirstWait", .script = {{5ms, "\x03"}}, .exit_status = 255,
                     .colours = Colours::kFile, .screen = Screen::kPicture, .console = "^C\n"},
        SequenceCase{.name = "InputEndsBeforeFirstKey", .exit_status = 255, .colours = Colours::kFile,
                     .screen = Screen::kPicture, .console = "^C\n"},
        SequenceCase{.name = "BreakWhileCycling", .script = {{0ms, "a"}, {120us, "\x03"}}, .exit_status = 255,
                     .colours = Colours::kFileAfterOneStep, .screen = Screen::kPicture, .mode = ColourTextMode,
                     .console = kCredit + "^C\n"}),
    [](const auto& info) { return info.param.name; });

TEST(SequenceScreen, CreditLineStandsAloneOnTheFirstRowInTheStartAttribute) {
  // The second key comes a second after the first, so the colours cycle for that long with the
  // credit line on the screen; the checks below show that the cycling writes no text.
  const Outcome out = RunProgram(PictureBytes(), {{0ms, "a"}, {1s, "b"}});
  ASSERT_EQ(out.exit_status, 0);
  EXPECT_EQ(out.rows[0], CreditLine);
  for (std::size_t row = 1; row < out.rows.size(); ++row) EXPECT_EQ(out.rows[row], "") << "row " << row;
  EXPECT_EQ(out.row0_attribute, out.start_attribute);
  EXPECT_EQ(out.start_attribute, 0x07);
  EXPECT_EQ(out.cursor_column, 0);
  EXPECT_EQ(out.cursor_row, 1);
}

TEST(SequenceScreen, BreakDuringCyclingWritesCaretCOnTheRowAfterTheCreditLine) {
  const Outcome out = RunProgram(PictureBytes(), {{0ms, "a"}, {300ms, "\x03"}});
  ASSERT_EQ(out.exit_status, 255);
  EXPECT_EQ(out.rows[0], CreditLine);
  EXPECT_EQ(out.rows[1], "^C");
  EXPECT_EQ(out.cursor_row, 2);
}

TEST(SequenceScreen, ErrorReportIsDrawnOverThePictureScreenAtTheTopLeft) {
  // No keys are needed: the open fails before the first key wait. Had the run got as far as that
  // wait, the end of input would have given 255 instead of 2.
  const Outcome out = RunProgram(std::nullopt, {});
  ASSERT_EQ(out.exit_status, 2);
  // The console text less its final newline is the row's text, so the same report goes to both
  // outputs.
  EXPECT_EQ(out.rows[0], out.console.substr(0, out.console.size() - 1));
  EXPECT_EQ(out.rows[1], "");
  EXPECT_EQ(out.cursor_row, 1);
}

TEST(SequenceFiles, EachCallSiteHasItsOwnFixedFailingPlace) {
  // Runs the program on a picture of `size` bytes, or on none, and cuts the nine characters of the
  // place (four digits, colon, four digits) from behind " at ". The run must end in an error
  // report for this to mean anything.
  const auto place = [](std::size_t size, bool present) {
    std::optional<std::vector<std::uint8_t>> picture;
    if (present) picture = PictureBytes(size);
    const std::string console = RunProgram(std::move(picture), {}).console;
    return console.substr(console.find(" at ") + 4, 9);
  };
  const std::string open_place = place(0, false);
  // 100 bytes are fewer than the 768 of the palette, so the palette read fails; 1000 bytes fill
  // the palette and fail at the pixels.
  const std::string palette_place = place(100, true);
  const std::string pixel_place = place(1000, true);
  EXPECT_NE(open_place, palette_place);
  EXPECT_NE(palette_place, pixel_place);
  EXPECT_NE(open_place, pixel_place);
  // Other sizes that fail in the same call must give the same place: it depends on the call, not
  // on how much was missing.
  EXPECT_EQ(place(0, false), open_place);
  EXPECT_EQ(place(767, true), palette_place);
  EXPECT_EQ(place(64767, true), pixel_place);
}

// The host's own files: what only a real folder can show.
TEST(SequenceFiles, DirectoryInPlaceOfThePictureIsAccessDenied) {
  Folder folder;
  std::filesystem::create_directory(folder.Picture());
  const Outcome out = RunProgram(folder, {{0ms, "ab"}});
  EXPECT_EQ(out.exit_status, 5);
  EXPECT_TRUE(std::regex_match(out.console, std::regex(Report("005").substr(3))));
  // The default palette shows that the run stopped before any colours were loaded.
  EXPECT_EQ(out.colours, Vga::DefaultPalette());
}

TEST(SequenceFiles, FileWithoutReadPermissionIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  Folder folder;
  folder.Write(PictureBytes());
  std::filesystem::permissions(folder.Picture(), std::filesystem::perms::none);
  EXPECT_EQ(RunProgram(folder, {{0ms, "ab"}}).exit_status, 5);
}

TEST(SequenceFiles, ReadOnlyPictureShowsAndEndsNormally) {
  Folder folder;
  folder.Write(PictureBytes());
  // Leaves no write permission for anyone, so an open that insisted on writing would be refused
  // with 5. That holds for ordinary users only; root passes over the permission bits, hence the
  // second half of this test.
  std::filesystem::permissions(folder.Picture(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const Outcome read_only = RunProgram(folder, {{0ms, "ab"}});
  EXPECT_EQ(read_only.exit_status, 0);
  EXPECT_EQ(read_only.console, kCredit);

  // A file nobody may write, not even root: a program that is running. Shown
  // as a picture, its first 64768 bytes are palette and pixels like any other.
  Folder running;
  // Linux refuses to open a running executable for writing with ETXTBSY, whoever asks. The link is
  // resolved first so that it names the test program itself, not whatever process later reads
  // /proc/self.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), running.Picture());
  const Outcome busy = RunProgram(running, {{0ms, "ab"}});
  EXPECT_EQ(busy.exit_status, 0);
  EXPECT_EQ(busy.console, kCredit);
}

}  // namespace
}  // namespace vulqa::testing

// The line after the program's error report, and how a run that throws ends.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "hosts/hint.h"
#include "hosts/run.h"
#include "tests/headless_run.h"

namespace vulqa::testing {
namespace {

using Kind = PictureFacts::Kind;

// The defaults stand for a path nothing is known about: kind kUnknown, size -1, no sample. A case
// therefore passes only the facts its message depends on. Size 0 is a real size and not the same
// as -1: under status 100 the empty file is reported with "(0 bytes)", while the case left at -1
// expects no bracket at all.
PictureFacts Facts(std::string_view folder, std::string_view name, Kind kind = Kind::kUnknown, std::int64_t size = -1,
                   std::string_view sample = {}) {
  PictureFacts facts;
  facts.folder = folder;
  facts.name = name;
  facts.kind = kind;
  facts.size = size;
  facts.sample = sample;
  return facts;
}

// The folder it was started in, deleted since: it has no name to give.
PictureFacts Gone(std::string_view sample = {}) {
  PictureFacts facts = Facts("", "vulqa.v", Kind::kUnknown, -1, sample);
  // The folder is empty here just as it is for a file the page hands in, so this flag alone tells
  // the two apart. With status 2 and an empty folder, the hint is "there is no picture" without
  // the flag and the advice to cd elsewhere with it.
  facts.folder_gone = true;
  return facts;
}

// One row of the table: the code the program ended with, what is known of the picture, and the
// whole hint, compared character for character. An empty expected text means that no hint is
// given.
struct HintCase {
  const char* name;
  int status;
  PictureFacts facts;
  std::string expected;
};

// The status picks the message and the facts refine it. Status 5, for instance, gives the chmod
// advice for kFile and kUnknown, but "move it aside" for kFolder and kOther, where a change of
// permission would not yield a picture.
TEST(PictureHint, SaysWhatHappenedToThePictureAndWhatToDo) {
  // Shared by the cases that have a folder to point at, the deleted one included. The page's cases
  // spell out their own ending, "make one with", because they have no "there".
  const std::string make_there = "make one there with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG or PNG file)";
  // Some literals are split in two because a hex escape in C++ takes in every hex digit after it:
  // "\x9b2J" would read the 2 as part of the escape. In the expected texts a doubled backslash is
  // a visible one, so the single byte 1B goes in and the four characters \x1b come out. The sizes
  // sit at the edges too: 767 is one byte short of the palette, 768 + 64000 makes the 64768 of a
  // whole picture, and a size of 1 turns "bytes" into "byte".
  const HintCase cases[] = {
      {"no file, no sample installed", 2, Facts("/home/ann/pics", "vulqa.v"),
       "there is no vulqa.v in /home/ann/pics: " + make_there},
      {"no file, the sample installed", 2,
       Facts("/home/ann/pics", "vulqa.v", Kind::kUnknown, -1, "/usr/share/vulqa/vulqa.v"),
       "there is no vulqa.v in /home/ann/pics: " + make_there + ", or copy the sample /usr/share/vulqa/vulqa.v there"},
      {"a link to nowhere", 3, Facts("/srv", "vulqa.v"),
       "/srv/vulqa.v is a link that leads to no file: " + make_there},
      {"no read permission", 5, Facts("/srv", "vulqa.v", Kind::kFile, 64768),
       "you may not read /srv/vulqa.v: its owner can let you with chmod a+r vulqa.v (and its folder must let you in)"},
      {"a folder that lets nobody in", 5, Facts("/srv", "vulqa.v"),
       "you may not read /srv/vulqa.v: its owner can let you with chmod a+r vulqa.v (and its folder must let you in)"},
      {"a folder in its place", 5, Facts("/srv", "vulqa.v", Kind::kFolder),
       "/srv/vulqa.v is a folder, not a picture: move it aside and " + make_there},
      {"a socket in its place", 5, Facts("/srv", "vulqa.v", Kind::kOther),
       "/srv/vulqa.v is not a regular file: move it aside and " + make_there},
      {"too short, in the root folder", 100, Facts("/", "vulqa.v", Kind::kFile, 767),
       "/vulqa.v is too short for a picture (767 bytes): a picture is 64768 bytes, a palette of 768 and then 64000 "
       "pixels; " + make_there},
      {"an empty file", 100, Facts("/srv", "vulqa.v", Kind::kFile, 0),
       "/srv/vulqa.v is too short for a picture (0 bytes): a picture is 64768 bytes, a palette of 768 and then 64000 "
       "pixels; " + make_there},
      {"too short, size unknown", 100, Facts("/srv", "vulqa.v"),
       "/srv/vulqa.v is too short for a picture: a picture is 64768 bytes, a palette of 768 and then 64000 pixels; " +
           make_there},
      // The page hands the file in: no folder, and no sample to copy there.
      {"the page's file, too short", 100,
       Facts("", "short.bin", Kind::kFile, 100, "/usr/share/vulqa/vulqa.v"),
       "short.bin is too short for a picture (100 bytes): a picture is 64768 bytes, a palette of 768 and then 64000 "
       "pixels; make one with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG or PNG file)"},
      {"the page without a picture", 2, Facts("", "vulqa.v"),
       "there is no picture: make one with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG or PNG file)"},
      {"the folder deleted", 2, Gone(),
       "there is no vulqa.v: the folder vulqa was started in has been deleted; cd to a folder that holds one and start "
       "vulqa there, or " + make_there},
      {"the folder deleted, the sample installed", 2, Gone("/usr/share/vulqa/vulqa.v"),
       "there is no vulqa.v: the folder vulqa was started in has been deleted; cd to a folder that holds one and start "
       "vulqa there, or " + make_there + ", or copy the sample /usr/share/vulqa/vulqa.v there"},
      // Names from outside reach the terminal with no control in them; the
      // letters of any language stay as they are.
      {"a folder named with an escape sequence", 2, Facts("/tmp/x\x1b]2;TITLE\ay", "vulqa.v"),
       "there is no vulqa.v in /tmp/x\\x1b]2;TITLE\\x07y: " + make_there},
      {"a folder named in UTF-8", 2, Facts("/home/ann/\xc3\x84rger \xe2\x82\xac \xf0\x9f\x8e\xa8", "vulqa.v"),
       "there is no vulqa.v in /home/ann/\xc3\x84rger \xe2\x82\xac \xf0\x9f\x8e\xa8: " + make_there},
      // C2 9B is UTF-8's CSI; FF is no UTF-8; E2 82 is cut off; C0 AF is an
      // overlong '/', ED A0 80 a surrogate; 7F is DEL.
      {"a file named with C1 controls and bytes that are no UTF-8", 100,
       Facts("", "a\xc2\x9b" "2J\xff\xe2\x82.\xc0\xaf\xed\xa0\x80\x7f", Kind::kFile, 1),
       "a\\xc2\\x9b" "2J\\xff\\xe2\\x82.\\xc0\\xaf\\xed\\xa0\\x80\\x7f is too short for a picture (1 byte): a picture is "
       "64768 bytes, a palette of 768 and then 64000 pixels; make one with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG "
       "or PNG file)"},
      // The edges: U+009F is the last C1 control, U+00A0 (no-break space)
      // the first letter after them; '~' the last printable ASCII, DEL next.
      {"a file named at the edges of the controls", 100, Facts("", "\xc2\x9f\xc2\xa0~\x7f", Kind::kFile, 2),
       "\\xc2\\x9f\xc2\xa0~\\x7f is too short for a picture (2 bytes): a picture is 64768 bytes, a palette of 768 "
       "and then 64000 pixels; make one with vulqa-convert IMAGE vulqa.v (IMAGE a JPEG or PNG file)"},
      {"a name cut off after a lead byte", 5, Facts("/srv", "v\xc3", Kind::kFile, 64768),
       "you may not read /srv/v\\xc3: its owner can let you with chmod a+r v\\xc3 (and its folder must let you in)"},
      // Nothing to add where the picture is not at fault.
      {"shown and ended", 0, Facts("/srv", "vulqa.v"), ""},
      {"the break key", 255, Facts("/srv", "vulqa.v"), ""},
      {"vulqa's own failure", 1, Facts("/srv", "vulqa.v"), ""},
      {"too many open files", 4, Facts("/srv", "vulqa.v"), ""},
      {"an I/O error", 162, Facts("/srv", "vulqa.v"), ""},
  };
  for (const HintCase& c : cases) {
    EXPECT_EQ(PictureHint(c.status, c.facts), c.expected) << c.name;
    // Checked apart from the exact text, so that a line break written into an expected hint by
    // mistake fails here as well.
    EXPECT_EQ(PictureHint(c.status, c.facts).find('\n'), std::string::npos) << c.name << ": one line";
  }
}

// A host that throws, at its first frame, whatever the case makes it throw.
class ThrowingHost final : public Host {
 public:
  // A plain function pointer is enough, since the lambdas in the table capture nothing and convert
  // to one.
  explicit ThrowingHost(void (*thrower)()) : thrower_(thrower) {}
  void ConsoleText(std::string_view) override {}
  // The exception starts inside a call the run makes to its host, so it has to pass through the
  // running program's loop before RunToEndCaught can turn it into an error.
  void Show() override { thrower_(); }
  Clock::Duration NextFrame() override { return Clock::Duration::zero(); }
  void Wait(Clock::Duration) override {}
  void TakeKeys(Machine&, Clock::Duration, bool) override {}

 private:
  void (*thrower_)();
};

// Here expected is the complete error text, not a part of it.
struct ThrowCase {
  const char* name;
  void (*thrower)();
  std::string expected;
};

TEST(RunToEndCaught, WhateverARunThrowsEndsItWithExitCode1AndOneLine) {
  // The wording of bad_alloc's what() is left to the standard library, so a fixed "out of memory"
  // cannot rest on it. A line break inside a message becomes a space, which keeps the report to
  // one line, and an empty message gets a sentence of its own. The thrown 42 is no std::exception,
  // so only a handler for everything catches it.
  const ThrowCase cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
      {"an error that says what", [] { throw std::runtime_error("the display went away"); }, "the display went away"},
      {"an error of two lines", [] { throw std::runtime_error("first\nsecond"); }, "first second"},
      {"an error that says nothing", [] { throw std::runtime_error(""); }, "the run failed, and nothing said why"},
      {"no exception class at all", [] { throw 42; }, "the run failed with an exception of no known kind"},
  };
  for (const ThrowCase& c : cases) {
    // The assertions below do not print the case's name, so the trace adds it to their failures.
    SCOPED_TRACE(c.name);
    // Everything is built anew for each case, because a run that threw stops midway and its
    // machine is no fit start for the next. The drive comes before the machine built on it and so
    // outlives it.
    MemoryDrive drive;
    // With no file on the drive the program would end by itself with code 2, as the last test
    // shows.
    drive.Add(PictureFileName, PictureBytes());
    Machine machine(drive);
    Presentation presentation(machine);
    ThrowingHost host(c.thrower);
    machine.SetOutput(&host);
    machine.Start(presentation.RunPresentation());
    Clock clock = Clock::Virtual();
    const Result<int> ran = RunToEndCaught(machine, host, clock, nullptr);
    // A Result holds either the exit code or the error, so this must be settled before Error() is
    // read below; *ran is evaluated only when the assertion fails.
    ASSERT_FALSE(ran) << "ended with " << *ran;
    EXPECT_EQ(ran.Error(), c.expected);
  }
}

// A host that lets the program run to its error stop.
class QuietHost final : public Host {
 public:
  void ConsoleText(std::string_view) override {}
  void Show() override {}
  Clock::Duration NextFrame() override { return Clock::Duration::zero(); }
  void Wait(Clock::Duration) override {}
  void TakeKeys(Machine&, Clock::Duration, bool) override {}
};

// An error stop of the program is an ordinary end to RunToEndCaught: the code comes back as the
// value, and the error is kept for exceptions.
TEST(RunToEndCaught, ARunThatEndsGivesTheProgramsCodeAndNoError) {
  // Nothing is added to the drive, so the program finds no picture to open.
  MemoryDrive drive;
  Machine machine(drive);
  Presentation presentation(machine);
  QuietHost host;
  machine.SetOutput(&host);
  machine.Start(presentation.RunPresentation());
  Clock clock = Clock::Virtual();
  const Result<int> ran = RunToEndCaught(machine, host, clock, nullptr);
  ASSERT_TRUE(ran) << ran.Error();
  // The same status 2 that the "no file" cases of PictureHint start from.
  EXPECT_EQ(*ran, 2);
}

}  // namespace
}  // namespace vulqa::testing

// The run-time services under the program: error codes, the error report,
// the keyboard calls, the break key and the machine's pacing.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <atomic>
#include <thread>
#include <regex>

#include "machine/dos_errors.h"
#include "hosts/signals.h"
#include "machine/drive.h"
#include "tests/headless_run.h"

namespace vulqa::testing {
namespace {

struct ErrnoCase {
  int error;
  std::uint16_t code;
};

TEST(DosErrors, HostErrorsMapToTheCodesDosGave) {
  const ErrnoCase cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},   {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},   {EISDIR, 5},       {EROFS, 5},   {ETXTBSY, 5},  {EBADF, 6},
      {ENXIO, 152},  {ENODEV, 152}, {ENOMEDIUM, 152}, {ESPIPE, 156}, {EIO, 162},   {ENOSPC, 162},
  };
  for (const ErrnoCase& c : cases) EXPECT_EQ(DosErrorFromErrno(c.error), c.code) << "errno " << c.error;
}

TEST(ErrorReport, CodeInThreeDigitsAndTheFailingPlace) {
  const unsigned here = __LINE__;
  const std::string two = Machine::ErrorReport(2, here);
  EXPECT_TRUE(std::regex_match(two, std::regex(R"(Runtime error 002 at 0000:[0-9A-F]{4}\.\r\n)"))) << two;
  EXPECT_TRUE(Machine::ErrorReport(100, here).starts_with("Runtime error 100 at "));
  EXPECT_TRUE(Machine::ErrorReport(162, here).starts_with("Runtime error 162 at "));
  EXPECT_EQ(Machine::ErrorReport(2, here), two) << "the same place every time";
  EXPECT_NE(Machine::ErrorReport(2, __LINE__), two);
}

// A machine on the headless host with virtual time and a script of keys; its
// files are `picture` in memory, or those of `drive`.
struct Rig {
  explicit Rig(std::vector<Keystrokes> script, std::optional<std::vector<std::uint8_t>> picture = {},
               Drive* drive = nullptr, Machine::Options options = {})
      : pc({.picture = std::move(picture),
            .keys = std::move(script),
            .console = [this](std::string_view text) { console += text; },
            .drive = drive},
           options),
        machine(pc.Pc()) {}
  // Runs `body`, giving the exit status if it ends the program, else -1.
  template <typename Body>
  int Run(Body body) {
    try {
      body();
    } catch (const ProgramEnd& end) {
      return end.ExitStatus();
    }
    return -1;
  }
  std::string console;
  HeadlessPc pc;
  Machine& machine;
};

// What the machine's open gives for kinds of file in place of the picture.
TEST(DosErrors, KindsOfFileAtOpenGiveTheCodesDosGave) {
  struct KindCase {
    const char* kind;
    std::function<void(const std::string&)> make;
    std::uint16_t code;
  };
  const KindCase cases[] = {
      {"a file", [](const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)); }, 0},
      {"nothing", [](const std::string&) {}, 2},
      {"a folder", [](const std::string& path) { mkdir(path.c_str(), 0700); }, 5},
      // open(2) refuses a socket as "no such device or address"; it is no drive that is not ready.
      {"a socket",
       [](const std::string& path) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
         close(s);  // the socket file stays
       },
       5},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.kind);
    Folder folder;
    c.make(folder.Picture().string());
    FolderDrive drive(folder.Path().string());
    Rig rig({}, {}, &drive);
    FileVar file;
    rig.machine.BindFile(file, PictureFileName);
    rig.machine.OpenExisting(file, 1);
    EXPECT_EQ(rig.machine.PendingIoCode(), c.code);
    if (c.code == 0) rig.machine.CloseFile(file);
  }
  EXPECT_EQ(DosErrorFromOpen(ENXIO, "/nonexistent/device"), 152) << "a device file without its device";
}

TEST(Keys, ExtendedKeyIsZeroThenItsScanCode) {
  Rig rig({{0ms, "\x1b[D" "x"}});
  EXPECT_EQ(rig.machine.WaitKey(), 0);
  EXPECT_EQ(rig.machine.PendingScanCode(), 0x4B);
  EXPECT_TRUE(rig.machine.KeyWaiting()) << "the pending scan code counts as a key";
  EXPECT_EQ(rig.machine.WaitKey(), 0x4B);
  EXPECT_EQ(rig.machine.PendingScanCode(), 0);
  EXPECT_EQ(rig.machine.WaitKey(), 'x');
}

TEST(Keys, KeyWaitingLooksWithoutTaking) {
  Rig rig({{0ms, "q"}});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rig.machine.KeyWaiting());
  EXPECT_EQ(rig.machine.WaitKey(), 'q');
}

TEST(Keys, KeyWaitingIsFalseUntilTheKeyArrives) {
  Rig rig({{0ms, "a"}, {1ms, "b"}});
  EXPECT_EQ(rig.machine.WaitKey(), 'a');
  int tests = 1;
  while (!rig.machine.KeyWaiting()) ++tests;
  EXPECT_EQ(tests, 9) << "1 ms is 8.3 steps of 120 us";
  EXPECT_EQ(rig.machine.WaitKey(), 'b');
}

TEST(Keys, BreakKeyReadsAsCtrlCThenEndsWithCaretC) {
  Rig rig({{0ms, "a"}, {1ms, "\x03" "bc"}});
  EXPECT_EQ(rig.machine.WaitKey(), 'a');
  EXPECT_EQ(rig.Run([&] { rig.machine.WaitKey(); }), 255);
  EXPECT_EQ(rig.console, "^C\n");
  EXPECT_TRUE(rig.machine.Keys().Empty()) << "the waiting keys are discarded";
  EXPECT_FALSE(rig.machine.Keys().BreakSeen());
}

TEST(Keys, BreakKeyPressedBehindAKeyIsSeenWhenThatKeyIsRead) {
  Rig rig({{0ms, "a\x03"}});
  EXPECT_EQ(rig.Run([&] { rig.machine.WaitKey(); }), 255);
  EXPECT_EQ(rig.console, "^C\n");
}

TEST(Keys, KeyWaitingDoesNoBreakCheckButWriteLineDoes) {
  Rig rig({{0ms, "\x03"}});
  EXPECT_TRUE(rig.machine.KeyWaiting());
  EXPECT_TRUE(rig.machine.Keys().BreakSeen());
  EXPECT_EQ(rig.Run([&] { rig.machine.WriteLine("text"); }), 255);
  EXPECT_EQ(rig.console, "text\n^C\n");
}

TEST(Files, CallsOnAFileThatIsNotOpenFailWith103) {
  Rig rig({});
  FileVar file;
  std::array<std::uint8_t, 4> buffer{};
  rig.machine.BindFile(file, "vulqa.v");
  rig.machine.ReadBlock(file, buffer, 4);
  EXPECT_EQ(rig.machine.PendingIoCode(), 103);
  rig.machine.CloseFile(file);
  EXPECT_EQ(rig.machine.PendingIoCode(), 103);
  EXPECT_EQ(rig.Run([&] { rig.machine.CheckIo(); }), 103);
}

TEST(Files, ReadsWholeRecordsAndAShortReadIs100) {
  Rig rig({}, PictureBytes(1000));
  FileVar file;
  rig.machine.BindFile(file, PictureFileName);
  rig.machine.OpenExisting(file, 100);  // records of 100 bytes
  ASSERT_EQ(rig.machine.PendingIoCode(), 0);
  std::vector<std::uint8_t> buffer(1000);
  rig.machine.ReadBlock(file, buffer, 9);
  EXPECT_EQ(rig.machine.PendingIoCode(), 0);
  EXPECT_EQ(buffer[899], PictureBytes(1000)[899]);
  rig.machine.ReadBlock(file, buffer, 2);  // one record left
  EXPECT_EQ(rig.machine.PendingIoCode(), 100);
  rig.machine.CloseFile(file);
  EXPECT_EQ(rig.machine.PendingIoCode(), 0);
}

TEST(Files, BreakKeyEndsAReadThatWaits) {
  // A picture that is a named pipe whose writer holds it open and sends nothing.
  Folder folder;
  ASSERT_EQ(mkfifo(folder.Picture().c_str(), 0600), 0);
  const int writer = open(folder.Picture().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Signals signals;
  FolderDrive drive(folder.Path().string());
  Rig rig({}, {}, &drive, {.break_signal = &signals.BreakFlag()});

  // Ctrl-C, again and again until the read gives up; after 30 seconds (far
  // beyond the few milliseconds it takes, also on a loaded machine) the
  // writer sends a whole picture instead, so a read that ignores the break
  // shows as a wrong exit status rather than a test that never ends.
  std::atomic<bool> done{false};
  const pthread_t reader = pthread_self();
  std::thread user([&] {
    for (int i = 0; i < 6000 && !done; ++i) {
      pthread_kill(reader, SIGINT);
      std::this_thread::sleep_for(5ms);
    }
    const std::vector<std::uint8_t> bytes = PictureBytes();
    if (!done) [[maybe_unused]] auto n = write(writer, bytes.data(), 768);
  });
  FileVar file;
  std::array<std::uint8_t, 768> buffer{};
  const int status = rig.Run([&] {
    rig.machine.BindFile(file, PictureFileName);
    rig.machine.OpenExisting(file, 1);
    rig.machine.CheckIo();
    rig.machine.ReadBlock(file, buffer, 768);
  });
  done = true;
  user.join();
  close(writer);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(rig.console, "^C\n");
}

TEST(Files, NameIsCutAt79Characters) {
  Rig rig({});
  FileVar file;
  rig.machine.BindFile(file, std::string(100, 'n'));
  EXPECT_EQ(file.name, std::string(79, 'n'));
}

TEST(Console, TextModeUsesTheStartAttributeAndTheCursor) {
  Rig rig({});
  rig.machine.SetVideoMode(PictureMode);
  rig.machine.EnterTextMode(ColourTextMode);
  rig.machine.WriteLine("one");
  rig.machine.WriteLine("two");
  const TextScreen& text = rig.machine.Adapter().Text();
  EXPECT_EQ(text.RowText(0), "one");
  EXPECT_EQ(text.RowText(1), "two");
  EXPECT_EQ(text.At(0, 1).attribute, rig.machine.StartAttribute());
  EXPECT_EQ(text.CursorRow(), 2);
  EXPECT_EQ(rig.console, "one\ntwo\n");
}

// A host on virtual time that stalls once, for as long as it is told, when
// the clock passes `stall_at`; it counts the machine's sleeps.
class StallingHost final : public Host {
 public:
  StallingHost(Clock& clock, Clock::Duration stall_at, Clock::Duration stall)
      : clock_(clock), stall_at_(stall_at), stall_(stall) {}
  void Refresh() override {
    if (!stalled_ && clock_.Now() >= stall_at_) {
      stalled_ = true;
      clock_.AdvanceTo(clock_.Now() + stall_);
    }
  }
  bool PollKeys(Keyboard&) override { return false; }
  void ReadKeys(Keyboard& keyboard) override { keyboard.Push(KeyEvent{CharacterKey('a')}); }
  void Idle(Clock::Duration until) override {
    ++sleeps;
    clock_.AdvanceTo(until);
  }
  void DiscardKeys() override {}
  void ConsoleText(std::string_view) override {}
  int sleeps = 0;

 private:
  Clock& clock_;
  Clock::Duration stall_at_, stall_;
  bool stalled_ = false;
};

struct StallCase {
  Clock::Duration stall;
  long steps_in_first_second;  // key tests done by the time the clock reaches 1 s
};

TEST(Pacing, ShortStallIsMadeUpInABatchLongOneIsForgotten) {
  const StallCase cases[] = {
      {0ms, 8333},    // no stall: one step per 120 us
      {30ms, 8333},   // 30 ms behind: the missed steps run back to back, none is lost
      {400ms, 5000},  // 400 ms behind: the lost time is dropped, no racing afterwards
  };
  for (const StallCase& c : cases) {
    Clock clock = Clock::Virtual();
    StallingHost host(clock, 200ms, c.stall);
    MemoryDrive drive;
    Machine machine([&](const Vga&) -> Host& { return host; }, clock, drive);
    machine.WaitKey();
    long steps = 0;
    while (clock.Now() < 1s) {
      machine.KeyWaiting();
      ++steps;
    }
    EXPECT_NEAR(steps, c.steps_in_first_second, 2) << "stall " << c.stall.count();
    // Whatever happened, the machine is never far ahead of or behind the clock.
    EXPECT_LE(machine.MachineTime() - clock.Now(), Machine::kKeyTestInterval);
    EXPECT_LE(clock.Now() - machine.MachineTime(), Machine::kMaxLag);
  }
}

}  // namespace
}  // namespace vulqa::testing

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
#include <new>
#include <array>
#include <atomic>
#include <thread>
#include <regex>

#include "machine/dos_errors.h"
#include "hosts/signals.h"
#include "machine/drive.h"
#include "hosts/run.h"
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
               Drive* drive = nullptr)
      : pc({.picture = std::move(picture),
            .keys = std::move(script),
            .console = [this](std::string_view text) { console += text; },
            .drive = drive}),
        machine(pc.Pc()) {}
  // Runs `body` (a routine on the machine's services) as a program of its
  // own to its end: the exit status if it ended the program, else -1.
  template <typename Body>
  int Run(Body body, std::atomic<bool>* break_flag = nullptr) {
    bool returned = false;
    auto program = [&]() -> Routine {
      co_await body();
      returned = true;
    };
    const int status = pc.Run(program(), break_flag);
    return returned ? -1 : status;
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
  std::vector<int> keys;
  bool pending_counts = false;
  std::uint8_t pending = 0, pending_after = 0xFF;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    keys.push_back(co_await rig.machine.WaitKey());
    pending = rig.machine.PendingScanCode();
    pending_counts = co_await rig.machine.KeyWaiting();
    keys.push_back(co_await rig.machine.WaitKey());
    pending_after = rig.machine.PendingScanCode();
    keys.push_back(co_await rig.machine.WaitKey());
  }), -1);
  EXPECT_EQ(keys, (std::vector<int>{0, 0x4B, 'x'}));
  EXPECT_EQ(pending, 0x4B);
  EXPECT_TRUE(pending_counts) << "the pending scan code counts as a key";
  EXPECT_EQ(pending_after, 0);
}

TEST(Keys, KeyWaitingLooksWithoutTaking) {
  Rig rig({{0ms, "q"}});
  std::vector<bool> waiting;
  int key = -1;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    for (int i = 0; i < 3; ++i) waiting.push_back(co_await rig.machine.KeyWaiting());
    key = co_await rig.machine.WaitKey();
  }), -1);
  EXPECT_EQ(waiting, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(key, 'q');
}

TEST(Keys, KeyWaitingIsFalseUntilTheKeyArrives) {
  Rig rig({{0ms, "a"}, {1ms, "b"}});
  int first = -1, second = -1, tests = 1;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    first = co_await rig.machine.WaitKey();
    for (;;) {
      const bool waiting = co_await rig.machine.KeyWaiting();  // not in the condition: see CycleColours
      if (waiting) break;
      ++tests;
    }
    second = co_await rig.machine.WaitKey();
  }), -1);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(tests, 9) << "1 ms is 8.3 steps of 120 us";
  EXPECT_EQ(second, 'b');
}

TEST(Keys, BreakKeyReadsAsCtrlCThenEndsWithCaretC) {
  Rig rig({{0ms, "a"}, {1ms, "\x03" "bc"}});
  int first = -1;
  EXPECT_EQ(rig.Run([&]() -> Routine { first = co_await rig.machine.WaitKey(); }), -1);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(rig.Run([&]() -> Routine { co_await rig.machine.WaitKey(); }), 255);
  EXPECT_EQ(rig.console, "^C\n");
  EXPECT_TRUE(rig.machine.Keys().Empty()) << "the waiting keys are discarded";
  EXPECT_FALSE(rig.machine.Keys().BreakSeen());
}

TEST(Keys, BreakKeyPressedBehindAKeyIsSeenWhenThatKeyIsRead) {
  Rig rig({{0ms, "a\x03"}});
  EXPECT_EQ(rig.Run([&]() -> Routine { co_await rig.machine.WaitKey(); }), 255);
  EXPECT_EQ(rig.console, "^C\n");
}

TEST(Keys, KeyWaitingDoesNoBreakCheckButWriteLineDoes) {
  Rig rig({{0ms, "\x03"}});
  bool waiting = false, break_seen = false;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    waiting = co_await rig.machine.KeyWaiting();
    break_seen = rig.machine.Keys().BreakSeen();
    co_await rig.machine.WriteLine("text");
  }), 255);
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(break_seen);
  EXPECT_EQ(rig.console, "text\n^C\n");
}

// Time passes in the key wait: the key read at 5 ms starts the machine from
// there, and the steps after it are counted from there, not raced through.
TEST(Keys, KeyWaitTakesTheTimeUntilTheKeyCame) {
  Rig rig({{5ms, "a"}, {6ms, "b"}});
  Clock::Duration after_wait{};
  int tests = 1;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    co_await rig.machine.WaitKey();
    after_wait = rig.machine.MachineTime();
    for (;;) {
      const bool waiting = co_await rig.machine.KeyWaiting();  // not in the condition: see CycleColours
      if (waiting) break;
      ++tests;
    }
  }), -1);
  EXPECT_EQ(after_wait, 5ms);
  EXPECT_EQ(tests, 9) << "the second key, 1 ms later, is 8.3 steps of 120 us on";
}

TEST(Files, CallsOnAFileThatIsNotOpenFailWith103) {
  Rig rig({});
  FileVar file;
  std::array<std::uint8_t, 4> buffer{};
  std::uint16_t after_read = 0, after_close = 0;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    rig.machine.BindFile(file, "vulqa.v");
    co_await rig.machine.ReadBlock(file, buffer, 4);
    after_read = rig.machine.PendingIoCode();
    rig.machine.CloseFile(file);
    after_close = rig.machine.PendingIoCode();
    co_await rig.machine.CheckIo();
  }), 103);
  EXPECT_EQ(after_read, 103);
  EXPECT_EQ(after_close, 103);
}

TEST(Files, ReadsWholeRecordsAndAShortReadIs100) {
  Rig rig({}, PictureBytes(1000));
  FileVar file;
  std::vector<std::uint8_t> buffer(1000);
  std::vector<std::uint16_t> codes;
  EXPECT_EQ(rig.Run([&]() -> Routine {
    rig.machine.BindFile(file, PictureFileName);
    rig.machine.OpenExisting(file, 100);  // records of 100 bytes
    codes.push_back(rig.machine.PendingIoCode());
    co_await rig.machine.ReadBlock(file, buffer, 9);
    codes.push_back(rig.machine.PendingIoCode());
    co_await rig.machine.ReadBlock(file, buffer, 2);  // one record left
    codes.push_back(rig.machine.PendingIoCode());
    rig.machine.CloseFile(file);
    codes.push_back(rig.machine.PendingIoCode());
  }), -1);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{0, 0, 100, 0}));
  EXPECT_EQ(buffer[899], PictureBytes(1000)[899]);
}

TEST(Files, BreakKeyEndsAReadThatWaits) {
  // A picture that is a named pipe whose writer holds it open and sends nothing.
  Folder folder;
  ASSERT_EQ(mkfifo(folder.Picture().c_str(), 0600), 0);
  const int writer = open(folder.Picture().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  Signals signals;
  FolderDrive drive(folder.Path().string(), &signals.BreakFlag());
  Rig rig({}, {}, &drive);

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
  const int status = rig.Run([&]() -> Routine {
    rig.machine.BindFile(file, PictureFileName);
    rig.machine.OpenExisting(file, 1);
    co_await rig.machine.CheckIo();
    co_await rig.machine.ReadBlock(file, buffer, 768);
  }, &signals.BreakFlag());
  done = true;
  user.join();
  close(writer);
  EXPECT_EQ(status, 255);
  EXPECT_EQ(rig.console, "^C\n");
}

// What a routine cannot go on from (here memory gone, as a host's Output
// that lost its display would be too) comes out of the run as the exception
// it is, from a nested routine too, and the machine goes down cleanly after it.
TEST(Files, AnExceptionInANestedRoutineComesOutOfTheRun) {
  Rig rig({}, PictureBytes(1000));
  FileVar file;
  std::array<std::uint8_t, 4> buffer{};
  bool after = false;
  auto inner = [&]() -> Routine {
    co_await rig.machine.ReadBlock(file, buffer, 4);
    throw std::bad_alloc();
  };
  EXPECT_THROW(rig.Run([&]() -> Routine {
    rig.machine.BindFile(file, PictureFileName);
    rig.machine.OpenExisting(file, 1);
    co_await inner();
    after = true;
  }), std::bad_alloc);
  EXPECT_FALSE(after);
}

// Calls no picture or key can lead to, only code of ours: they stop the
// program at once, saying so, rather than coming out of the run as an error
// a user would take for theirs.
TEST(Files, ProgrammingFaultsStopAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct FaultCase {
    const char* name;
    std::function<void()> fault;
    const char* said;
  };
  const FaultCase cases[] = {
      {"a buffer smaller than the count asked for",
       [] {
         Rig rig({}, PictureBytes(1000));
         FileVar file;
         std::array<std::uint8_t, 4> buffer{};
         rig.Run([&]() -> Routine {
           rig.machine.BindFile(file, PictureFileName);
           rig.machine.OpenExisting(file, 1);
           co_await rig.machine.ReadBlock(file, buffer, 5);
         });
       },
       "programming fault .*ReadBlock: buffer smaller than the count asked for"},
      {"a second program started while one runs",
       [] {
         MemoryDrive drive;
         Machine machine(drive);
         auto wait = [&]() -> Routine { co_await machine.WaitKey(); };
         machine.Start(wait());
         ASSERT_TRUE(machine.Run(Machine::Duration::zero()).NeedsKey());
         machine.Start(wait());
       },
       "programming fault .*Start: a program is running already"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.fault(), c.said);
  }
}

TEST(Files, NameIsCutAt79Characters) {
  Rig rig({});
  FileVar file;
  rig.machine.BindFile(file, std::string(100, 'n'));
  EXPECT_EQ(file.name, std::string(79, 'n'));
}

TEST(Console, TextModeUsesTheStartAttributeAndTheCursor) {
  Rig rig({});
  EXPECT_EQ(rig.Run([&]() -> Routine {
    rig.machine.SetVideoMode(PictureMode);
    rig.machine.EnterTextMode(ColourTextMode);
    co_await rig.machine.WriteLine("one");
    co_await rig.machine.WriteLine("two");
  }), -1);
  const TextScreen& text = rig.machine.Adapter().Text();
  EXPECT_EQ(text.RowText(0), "one");
  EXPECT_EQ(text.RowText(1), "two");
  EXPECT_EQ(text.At(0, 1).attribute, rig.machine.StartAttribute());
  EXPECT_EQ(text.CursorRow(), 2);
  EXPECT_EQ(rig.console, "one\ntwo\n");
}

// A host on virtual time that stalls once, for as long as it is told, when
// the clock passes `stall_at`, and shows a frame every `frame` of it. It
// counts the loop's waits.
class StallingHost final : public Host {
 public:
  StallingHost(Clock& clock, Clock::Duration stall_at, Clock::Duration stall, Clock::Duration frame)
      : clock_(clock), stall_at_(stall_at), stall_(stall), frame_(frame) {}
  void Show() override {
    if (!stalled_ && clock_.Now() >= stall_at_) {
      stalled_ = true;
      clock_.AdvanceTo(clock_.Now() + stall_);
    }
  }
  Clock::Duration NextFrame() override { return clock_.Now() + frame_; }
  void Wait(Clock::Duration until) override {
    ++waits;
    if (until != kNoDeadline) clock_.AdvanceTo(until);
  }
  void TakeKeys(Machine& machine, Clock::Duration, bool wanted) override {
    if (wanted) machine.Press(KeyEvent{CharacterKey('a')});
  }
  void ConsoleText(std::string_view) override {}
  int waits = 0;

 private:
  Clock& clock_;
  Clock::Duration stall_at_, stall_, frame_;
  bool stalled_ = false;
};

struct StallCase {
  Clock::Duration stall;
  Clock::Duration frame;
  long steps_in_first_second;  // key tests done by the time the clock reaches 1 s
};

TEST(Pacing, ShortStallIsMadeUpInABatchLongOneIsForgotten) {
  const StallCase cases[] = {
      {0ms, 10ms, 8333},    // no stall: one step per 120 us
      {30ms, 10ms, 8333},   // 30 ms behind: the missed steps run back to back, none is lost
      {400ms, 10ms, 5000},  // 400 ms behind: the lost time is dropped, no racing afterwards
      {0ms, 70ms, 8333},    // frames far apart (a slow terminal): no time is lost between them
      {0ms, 40us, 8333},    // woken more often than a step takes: no step runs before its time
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE("stall " + std::to_string(c.stall.count()) + ", frames every " + std::to_string(c.frame.count()));
    Clock clock = Clock::Virtual();
    StallingHost host(clock, 200ms, c.stall, c.frame);
    MemoryDrive drive;
    Machine machine(drive, &host);
    long steps = 0;
    Clock::Duration lead{}, lag{};
    auto count = [&]() -> Routine {
      co_await machine.WaitKey();
      for (;;) {
        co_await machine.KeyWaiting();
        if (clock.Now() >= 1s) co_return;
        ++steps;
        lead = std::max(lead, machine.MachineTime() - clock.Now());
        lag = std::max(lag, clock.Now() - machine.MachineTime());
      }
    };
    machine.Start(count());
    EXPECT_EQ(RunToEnd(machine, host, clock), 0);
    EXPECT_NEAR(steps, c.steps_in_first_second, c.frame / Machine::kKeyTestInterval + 2);
    // Whatever happened, the machine never runs ahead of the clock, and falls
    // behind it by a frame at most, and by the stall while it lasts.
    EXPECT_LE(lead, Machine::kKeyTestInterval);
    EXPECT_LE(lag, c.stall + c.frame + Machine::kKeyTestInterval);
    EXPECT_LE(host.waits, 1s / c.frame + 3) << "one wait per frame";
  }
}

}  // namespace
}  // namespace vulqa::testing

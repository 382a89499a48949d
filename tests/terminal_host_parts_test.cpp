// The terminal host's parts as units, on a pseudo-terminal or a pipe of the
// test's own: the modes put in force and put back, the keys read as the key
// test and the key wait read them, and the frames sent and paced.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "hosts/clock.h"
#include "hosts/host.h"
#include "hosts/signals.h"
#include "hosts/terminal/frame_sender.h"
#include "hosts/terminal/input.h"
#include "hosts/terminal/modes.h"
#include "machine/drive.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace vulqa {
namespace {

using namespace std::chrono_literals;

struct Pty {
  int master = -1, slave = -1;
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ADD_FAILURE() << "no pseudo-terminal";
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // Bytes the "user" types, there to read on the slave before it returns.
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    int queued = 0;
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    while (ioctl(slave, FIONREAD, &queued) == 0 && queued < static_cast<int>(bytes.size()) &&
           std::chrono::steady_clock::now() < give_up) {
      pollfd in{slave, POLLIN, 0};
      poll(&in, 1, 10);
    }
    ASSERT_GE(queued, static_cast<int>(bytes.size())) << "the typed bytes never reached the terminal's queue";
  }
  int Queued() const {
    int queued = -1;
    ioctl(slave, FIONREAD, &queued);
    return queued;
  }
};

TEST(TerminalModes, KeysOneAtATimeUnseenWhileItRunsAndTheShellsModesAfter) {
  Pty pty;
  termios shell{};
  ASSERT_EQ(tcgetattr(pty.slave, &shell), 0);
  shell.c_lflag |= ICANON | ECHO | ISIG;
  shell.c_lflag &= ~static_cast<tcflag_t>(NOFLSH);
  shell.c_iflag |= IXON;
  shell.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &shell), 0);
  Signals signals;
  EXPECT_FALSE(TerminalModes::InUse());
  {
    TerminalModes modes(pty.slave, pty.slave, shell, signals);
    EXPECT_TRUE(TerminalModes::InUse()) << "there is one terminal";
    termios now{};
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u) << "keys one at a time, unseen";
    // The pty is no controlling terminal of the test's: its signal keys
    // would signal nobody of ours, so they are keys; on our own terminal
    // they stay signal keys. Neither flushes anything.
    EXPECT_EQ(now.c_lflag & (ISIG | NOFLSH), static_cast<tcflag_t>(NOFLSH)) << "the signal keys as keys, flushing nothing";
    EXPECT_EQ(TerminalModes::KeyModes(shell, true).c_lflag & (ISIG | NOFLSH), static_cast<tcflag_t>(ISIG | NOFLSH))
        << "the signal keys on our controlling terminal, flushing nothing";
    EXPECT_EQ(now.c_iflag & IXON, 0u) << "Ctrl-S and Ctrl-Q are keys";
    EXPECT_EQ(now.c_oflag & OPOST, 0u) << "frames go out as they are";
    EXPECT_EQ(now.c_cc[VMIN], 1);
    EXPECT_EQ(now.c_cc[VTIME], 0);
    EXPECT_TRUE(modes.Leave()) << "ours were in force";
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_EQ(now.c_lflag, shell.c_lflag);
    EXPECT_EQ(now.c_iflag, shell.c_iflag);
    EXPECT_EQ(now.c_oflag, shell.c_oflag);
    EXPECT_FALSE(modes.Leave()) << "left once";
  }
  EXPECT_FALSE(TerminalModes::InUse());
}

// The input on a terminal in raw mode, a machine to take its keys.
struct TerminalInputOnAPty : ::testing::Test {
  void SetUp() override {
    termios raw{};
    ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &raw), 0);
  }
  Pty pty;
  Clock clock = Clock::Wall();
  MemoryDrive drive;
  Machine machine{drive};
  TerminalInput input{pty.slave, clock};
};

TEST_F(TerminalInputOnAPty, TheKeyTestOnlyLooksAndTheKeyWaitTakesOneKey) {
  pty.Type("a\x1b[Ab");
  input.LookForKeys(machine);
  EXPECT_TRUE(machine.KeyWaitingNow()) << "a key is there";
  EXPECT_TRUE(machine.Keys().Empty()) << "but only looked at";
  EXPECT_EQ(pty.Queued(), 5) << "the bytes stay in the terminal's queue";
  // Each key read as it is taken; the rest stays in the terminal's queue
  // (for the shell, should the program end).
  const struct {
    KeyWord key;
    int left;
  } expected[] = {{CharacterKey('a'), 4}, {ExtendedKey(scan::kUp), 1}, {CharacterKey('b'), 0}};
  for (const auto& e : expected) {
    input.ReadKey(machine);
    ASSERT_EQ(machine.Keys().Size(), 1u);
    EXPECT_EQ(machine.Keys().Pop(), e.key);
    EXPECT_EQ(pty.Queued(), e.left);
  }
  EXPECT_EQ(pty.Queued(), 0);
  input.ReadKey(machine);
  EXPECT_TRUE(machine.Keys().Empty()) << "nothing more typed";
}

TEST_F(TerminalInputOnAPty, AnswersToTheQueryAreTakenOutAndTheKeysAmongThemKept) {
  // Typed before the terminal answers, and between its answers.
  pty.Type("x\x1b[6;16;8ty\x1b[?62;4c");
  input.Ask(pty.slave, "");
  EXPECT_TRUE(input.Answers().DeviceAttributesSeen());
  EXPECT_TRUE(input.Answers().Sixel());
  EXPECT_EQ(input.Answers().CellWidth(), 8);
  EXPECT_EQ(input.Answers().CellHeight(), 16);
  EXPECT_TRUE(input.Ready()) << "the keys read with the answers";
  for (char c : {'x', 'y'}) {
    input.ReadKey(machine);
    ASSERT_EQ(machine.Keys().Size(), 1u);
    EXPECT_EQ(machine.Keys().Pop(), CharacterKey(static_cast<std::uint8_t>(c)));
  }
  EXPECT_FALSE(input.Ready());
}

TEST_F(TerminalInputOnAPty, DiscardingTakesTheQueueAndTheKeysHeld) {
  pty.Type("q\x1b[?62c");
  input.Ask(pty.slave, "");
  pty.Type("rs");
  input.Discard();
  EXPECT_EQ(pty.Queued(), 0);
  EXPECT_FALSE(input.Ready());
  input.LookForKeys(machine);
  EXPECT_FALSE(machine.KeyWaitingNow());
}

// A lone Esc is held for the rest of a sequence, at most kEscapeWait; a wait
// is cut short for it.
TEST_F(TerminalInputOnAPty, ALoneEscIsAKeyAfterItsWait) {
  pty.Type("\x1b");
  const Clock::Duration now = clock.Now();
  input.ReadKey(machine);
  EXPECT_TRUE(machine.Keys().Empty()) << "held for what may follow";
  EXPECT_LE(input.LookAgainBy(now, Host::kNoDeadline), clock.Now() + TerminalInput::kEscapeWait);
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (machine.Keys().Empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
    input.ReadKey(machine);
  }
  ASSERT_EQ(machine.Keys().Size(), 1u) << "the Esc never became a key";
  EXPECT_EQ(machine.Keys().Pop(), CharacterKey(0x1b));
}

// Frames into a pipe (as standard output, in the mode the shell left it:
// here, one that does not block), on a virtual clock.
struct FrameSenderOnAPipe : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    close(ends[0]);
    close(ends[1]);
  }
  std::string Read() const {
    std::string got;
    char bytes[65536];
    for (ssize_t n; (n = read(ends[0], bytes, sizeof bytes)) > 0;) got.append(bytes, static_cast<std::size_t>(n));
    return got;
  }
  int ends[2] = {-1, -1};
  Signals signals;
  Clock clock = Clock::Virtual();
};

// Each frame keeps its beat from when the last began (1/30 s, or longer
// where the terminal needs longer), but never comes closer than half of that
// to the one before: worked out by hand, in nanoseconds.
TEST_F(FrameSenderOnAPipe, FramesKeepTheirBeatOrWhatTheTerminalNeeds) {
  FrameSender sender(ends[1], signals, clock);
  struct Step {
    std::int64_t made_at;  // ns
    std::int64_t needs;    // ns
    bool empty;            // nothing changed: nothing sent, no beat
    std::int64_t next;     // ns
  };
  const Step steps[] = {
      {0, 0, false, 33'333'333},
      {40'000'000, 0, false, 66'666'666},
      {66'666'666, 0, true, 66'666'666},
      // A frame made late does not bring the next one closer than half a beat.
      {200'000'000, 0, false, 216'666'666},
      // The terminal needs 100 ms for this one.
      {216'666'666, 100'000'000, false, 316'666'666},
      {400'000'000, 100'000'000, false, 450'000'000},
      // What it needs less than a beat: the beat.
      {450'000'000, 10'000'000, false, 483'333'333},
  };
  std::string sent;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.made_at);
    clock.AdvanceTo(std::chrono::nanoseconds(step.made_at));
    ASSERT_TRUE(sender.ReadyForFrame());
    std::string& frame = sender.NewFrame();
    if (!step.empty) frame = "frame at " + std::to_string(step.made_at) + ";";
    sent += frame;
    sender.SendFrame(std::chrono::nanoseconds(step.made_at), std::chrono::nanoseconds(step.needs));
    EXPECT_EQ(sender.NextLook(false), std::chrono::nanoseconds(step.next));
    if (step.empty) continue;
    EXPECT_FALSE(sender.FrameDue());
    clock.AdvanceTo(std::chrono::nanoseconds(step.next - 1));
    EXPECT_FALSE(sender.FrameDue()) << "a nanosecond early";
    clock.AdvanceTo(std::chrono::nanoseconds(step.next));
    EXPECT_TRUE(sender.FrameDue());
  }
  EXPECT_EQ(Read(), sent);
}

// A terminal that takes only part of a frame holds the next one back until
// it has read the rest; text written meanwhile comes after all of it.
TEST_F(FrameSenderOnAPipe, AFrameNotTakenHoldsTheNextBack) {
  FrameSender sender(ends[1], signals, clock);
  std::string big(300'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  sender.NewFrame() = big;
  sender.SendFrame(Clock::Duration::zero(), Clock::Duration::zero());
  EXPECT_EQ(sender.WaitFd(), ends[1]) << "the rest waits for room";
  clock.AdvanceTo(1s);
  EXPECT_TRUE(sender.Behind());
  EXPECT_FALSE(sender.ReadyForFrame()) << "no new frame before the last is out";
  std::string got = Read();
  EXPECT_LT(got.size(), big.size()) << "the pipe took all of it: it cannot hold the frame back";
  for (int reads = 0; reads < 100 && !sender.ReadyForFrame(); ++reads) got += Read();
  EXPECT_EQ(sender.WaitFd(), -1) << "nothing waits any more";
  sender.Write("text");
  got += Read();
  EXPECT_EQ(got, big + "text");
}

}  // namespace
}  // namespace vulqa

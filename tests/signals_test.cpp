// The signals: the break key into the machine, the notes and their pipe, the
// restore hooks on an ending signal and around a stop (in child processes,
// which these signals end or stop), and the real program ended by a signal
// while its terminal takes no more output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <pty.h>
#include <string>
#include <thread>

#include "hosts/signals.h"
#include "hosts/run.h"
#include "tests/headless_run.h"

namespace vulqa::testing {
namespace {

using Clockwork = std::chrono::steady_clock;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Waits up to `seconds` for `done`, looking every few milliseconds.
bool WaitFor(const std::function<bool()>& done, int seconds = 10) {
  const auto end = Clockwork::now() + std::chrono::seconds(seconds);
  while (Clockwork::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// A child's end within the bound, or -1 (and the child killed) after it.
int WaitChild(pid_t pid, int seconds = 10) {
  int status = 0;
  if (WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string Describe(int status) {
  if (status == -1) return "still running when the bound passed";
  if (WIFSIGNALED(status)) return std::string("ended by ") + sigabbrev_np(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// Everything a pipe holds now, without waiting.
std::string ReadAvailable(int fd) {
  std::string got;
  char bytes[256];
  while (Readable(fd)) {
    const ssize_t n = read(fd, bytes, sizeof bytes);
    if (n <= 0) break;
    got.append(bytes, static_cast<std::size_t>(n));
  }
  return got;
}

struct Handlers {
  static constexpr int kWatched[] = {SIGINT, SIGWINCH, SIGTSTP, SIGCONT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV};
  Handlers() {
    for (int s : kWatched) sigaction(s, nullptr, &actions[s]);
  }
  struct sigaction actions[NSIG] {};
};

void NoHook(void*) {}
const Signals::Hook kIdleHook{NoHook, NoHook, nullptr};

TEST(Signals, SigintIsTheBreakKeyAndEveryHandlerIsPutBack) {
  const Handlers before;
  {
    Signals signals;
    signals.WatchResize();
    signals.AddHook(kIdleHook);
    std::string console;
    // With frames taken, the run stops at every key test: the signal is taken
    // before the next one.
    HeadlessPc pc({.keys = {{0ms, "a"}, {1s, "b"}},
                   .console = [&](std::string_view text) { console += text; },
                   .frames = [](const Vga&, Clock::Duration) {}});
    Machine& machine = pc.Pc();
    int key = -1;
    bool before = true, after = false;
    auto program = [&]() -> Routine {
      key = co_await machine.WaitKey();
      before = co_await machine.KeyWaiting();
      std::raise(SIGINT);
      after = co_await machine.KeyWaiting();
      co_await machine.WaitKey();
    };
    const int status = pc.Run(program(), &signals.BreakFlag());
    EXPECT_EQ(key, 'a');
    EXPECT_FALSE(before);
    EXPECT_TRUE(after) << "the break key leaves a word waiting";
    EXPECT_EQ(status, 255);
    EXPECT_EQ(console, "^C\n");
    signals.RemoveHook(kIdleHook);
  }
  const Handlers after;
  for (int s : Handlers::kWatched) {
    EXPECT_EQ(after.actions[s].sa_handler, before.actions[s].sa_handler) << sigabbrev_np(s);
  }
}

TEST(Signals, OnlyOneIsArmedAtATime) {
  Signals signals;
  EXPECT_THROW(Signals{}, std::logic_error);
}

struct NoteCase {
  int signal_number;
  Signals::Note note;
};

TEST(Signals, EachSignalWakesThePipeAndIsTakenOnce) {
  const NoteCase cases[] = {{SIGINT, Signals::Note::kBreak}, {SIGWINCH, Signals::Note::kResize}};
  Signals signals;
  signals.WatchResize();
  ASSERT_GE(signals.WakeFd(), 0);
  EXPECT_EQ(signals.Timeout(-1), -1) << "with a pipe a wait needs no slices";
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal_number));
    EXPECT_FALSE(Readable(signals.WakeFd()));
    std::raise(c.signal_number);
    std::raise(c.signal_number);
    EXPECT_TRUE(Readable(signals.WakeFd()));
    EXPECT_TRUE(signals.Pending(c.note));
    signals.Drain();
    EXPECT_FALSE(Readable(signals.WakeFd()));
    EXPECT_TRUE(signals.Take(c.note)) << "draining leaves the note";
    EXPECT_FALSE(signals.Take(c.note)) << "two arrivals before a look are one";
  }
}

// The key wait on a stream that never sends: Ctrl-C must end it, with the
// self-pipe and without one (no descriptor left at start). A thread presses
// Ctrl-C again and again; after two seconds it types 'x' instead, so a wait
// that misses the break shows as a wrong key rather than a test that hangs.
TEST(Signals, BreakKeyEndsTheKeyWaitWithOrWithoutThePipe) {
  for (const bool descriptors_left : {true, false}) {
    SCOPED_TRACE(descriptors_left ? "with the pipe" : "without descriptors");
    int keys[2];
    ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::optional<Signals> signals;
    if (descriptors_left) {
      signals.emplace();
    } else {
      rlimit none = limit;
      none.rlim_cur = 0;
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
      signals.emplace();
      setrlimit(RLIMIT_NOFILE, &limit);
      EXPECT_EQ(signals->WakeFd(), -1);
      EXPECT_EQ(signals->Timeout(-1), Signals::kSliceMs);
      EXPECT_EQ(signals->Timeout(10), 10);
    }
    Clock clock = Clock::Virtual();
    MemoryDrive drive;
    Machine machine(drive);
    HeadlessHost host(keys[0], HostStart{.adapter = machine.Adapter(), .clock = clock, .signals = &*signals});
    host.SetConsoleSink([](std::string_view) {});
    machine.SetOutput(&host);

    std::atomic<bool> done{false};
    const pthread_t waiter = pthread_self();
    std::thread user([&] {
      const auto give_up = Clockwork::now() + 2s;
      while (!done && Clockwork::now() < give_up) {
        pthread_kill(waiter, SIGINT);
        std::this_thread::sleep_for(5ms);
      }
      if (!done) [[maybe_unused]] auto n = write(keys[1], "x", 1);
    });
    int key = -1;
    auto program = [&]() -> Routine { key = co_await machine.WaitKey(); };
    machine.Start(program());
    const int status = RunToEnd(machine, host, clock, &signals->BreakFlag());
    if (key == -1) key = 1000 + status;
    done = true;
    user.join();
    EXPECT_EQ(key, 1255) << "the key wait ended with key " << key << ", not with the break key";
    close(keys[0]);
    close(keys[1]);
  }
}

// --- the hooks, in a child process ---

int g_report = -1;  // the child's end of the pipe its hooks report into
std::atomic<int> g_inside{0};

void Report(char what) {
  // A hook that starts while another runs reports that instead. Each takes
  // a fifth of a millisecond, as long as a terminal's modes may take to set,
  // so that signals of a burst arrive while one runs.
  if (g_inside.fetch_add(1) != 0) what = 'X';
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1'000'000'000 + (now.tv_nsec - start.tv_nsec) < 200'000);
  [[maybe_unused]] const ssize_t n = write(g_report, &what, 1);
  g_inside.fetch_sub(1);
}
void ReportLeave(void*) { Report('L'); }
void ReportResume(void*) { Report('R'); }
const Signals::Hook kReportingHook{ReportLeave, ReportResume, nullptr};

// Runs `body` in a child whose hooks report into the returned descriptor.
struct Child {
  pid_t pid = -1;
  int report = -1;   // what the hooks said
  int control = -1;  // bytes for the child's body to read
};

Child StartChild(const std::function<void(int control)>& body) {
  int report[2], control[2];
  if (pipe2(report, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(control[1]);
    g_report = report[1];
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // A process group of its own, so that a stop really stops it.
    setpgid(0, 0);
    body(control[0]);
    _exit(0);
  }
  close(report[1]);
  close(control[0]);
  return {pid, report[0], control[1]};
}

struct EndingCase {
  int signal_number;
  bool ignored_at_start;  // as under nohup
};

TEST(Signals, EndingSignalRunsTheHooksThenEndsByThatSignal) {
  const EndingCase cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGQUIT, false},
                              {SIGSEGV, false}, {SIGABRT, false}, {SIGHUP, true}};
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.signal_number)) + (c.ignored_at_start ? " ignored at start" : ""));
    const Child child = StartChild([&](int) {
      if (c.ignored_at_start) std::signal(c.signal_number, SIG_IGN);
      Signals signals;
      signals.AddHook(kReportingHook);
      std::raise(c.signal_number);
      signals.RemoveHook(kReportingHook);
      _exit(7);
    });
    ASSERT_GT(child.pid, 0);
    const int status = WaitChild(child.pid);
    if (c.ignored_at_start) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << Describe(status);
      EXPECT_EQ(ReadAvailable(child.report), "");
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << Describe(status);
      EXPECT_EQ(ReadAvailable(child.report), "L");
    }
    close(child.report);
    close(child.control);
  }
}

// The child's body for the stop cases: answers every byte on `control` with
// 'C' when a return from a stop was noted since, '-' otherwise; ends at 'q'.
void AnswerPings(int control) {
  Signals signals;
  signals.AddHook(kReportingHook);
  char byte = 0;
  while (read(control, &byte, 1) == 1 && byte != 'q') {
    const char answer = signals.Take(Signals::Note::kContinued) ? 'C' : '-';
    [[maybe_unused]] const ssize_t n = write(g_report, &answer, 1);
  }
  signals.RemoveHook(kReportingHook);
}

// Pings the child until it answers: its handlers are armed, its hooks
// registered, and it runs (a stop may come after the last continue of a
// burst, so each ping goes with a continue, as fg would send). Gives what
// the child said meanwhile.
std::string Ping(const Child& child, bool& answered) {
  std::string got;
  answered = WaitFor([&] {
    [[maybe_unused]] const ssize_t n = write(child.control, "p", 1);
    kill(child.pid, SIGCONT);
    std::this_thread::sleep_for(1ms);
    got += ReadAvailable(child.report);
    return got.find_first_of("C-") != std::string::npos;
  });
  // One answer per ping: the pings still queued are answered before 'q'.
  return got;
}

// Only what the hooks said, without the answers to pings.
std::string Hooks(const std::string& got) {
  std::string hooks;
  for (char c : got) {
    if (c == 'L' || c == 'R' || c == 'X') hooks += c;
  }
  return hooks;
}

bool Stopped(pid_t pid) {
  int status = 0;
  return WaitFor([&] { return waitpid(pid, &status, WNOHANG | WUNTRACED) == pid; }) && WIFSTOPPED(status) &&
         WSTOPSIG(status) == SIGTSTP;
}

TEST(Signals, StopLeavesThenStopsAndContinueResumes) {
  const Child child = StartChild(AnswerPings);
  ASSERT_GT(child.pid, 0);
  bool answered = false;
  Ping(child, answered);
  ASSERT_TRUE(answered) << "the child never answered";

  kill(child.pid, SIGTSTP);
  EXPECT_TRUE(Stopped(child.pid)) << "stopped the way Ctrl-Z stops";
  EXPECT_EQ(Hooks(ReadAvailable(child.report)), "L") << "the terminal is given back before the stop";
  kill(child.pid, SIGCONT);
  std::string got;
  ASSERT_TRUE(WaitFor([&] {
    got += ReadAvailable(child.report);
    return !Hooks(got).empty();
  })) << "no resume after the continue: " << got;
  EXPECT_EQ(Hooks(got), "R");
  got = Ping(child, answered);
  EXPECT_NE(got.find('C'), std::string::npos) << "the return from the stop was not noted: " << got;
  [[maybe_unused]] const ssize_t n = write(child.control, "q", 1);
  EXPECT_TRUE(WIFEXITED(WaitChild(child.pid)));
  close(child.report);
  close(child.control);
}

TEST(Signals, BurstOfStopsAndContinuesNeverNestsTheHooks) {
  const Child child = StartChild(AnswerPings);
  ASSERT_GT(child.pid, 0);
  bool answered = false;
  Ping(child, answered);
  ASSERT_TRUE(answered) << "the child never answered";
  // A stop the next continue overtakes is never handled: bursts go on until
  // the child has handled a good number, however busy the machine.
  std::string got;
  const bool stops_handled = WaitFor([&] {
    for (int i = 0; i < 100; ++i) {
      kill(child.pid, SIGTSTP);
      kill(child.pid, SIGCONT);
    }
    got += Ping(child, answered);
    const std::string hooks = Hooks(got);
    return !answered || std::count(hooks.begin(), hooks.end(), 'L') >= 20;
  });
  ASSERT_TRUE(answered) << "the child never ran again: " << got;
  EXPECT_TRUE(stops_handled) << "no stop of the bursts was handled: " << Hooks(got);
  [[maybe_unused]] const ssize_t n = write(child.control, "q", 1);
  EXPECT_TRUE(WIFEXITED(WaitChild(child.pid)));
  got += ReadAvailable(child.report);
  const std::string hooks = Hooks(got);
  EXPECT_EQ(hooks.find('X'), std::string::npos) << "a hook ran inside another: " << hooks;
  EXPECT_EQ(hooks.back(), 'R') << "the last stop was never resumed: " << hooks;
  close(child.report);
  close(child.control);
}

TEST(Signals, BoundedWriteGivesUpOnADescriptorThatTakesNothing) {
  int full[2];
  ASSERT_EQ(pipe2(full, O_CLOEXEC | O_NONBLOCK), 0);
  while (write(full[1], "................", 16) > 0) {
  }
  fcntl(full[1], F_SETFL, 0);  // blocking again: a plain write would wait for ever
  const pid_t writer = fork();
  if (writer == 0) {
    Signals::WriteBounded(full[1], "more");
    _exit(0);
  }
  const int status = WaitChild(writer);
  EXPECT_TRUE(WIFEXITED(status)) << "the write into a full pipe: " << Describe(status);
  close(full[0]);
  close(full[1]);

  int room[2];
  ASSERT_EQ(pipe2(room, O_CLOEXEC), 0);
  Signals::WriteBounded(room[1], "all of it");
  EXPECT_EQ(ReadAvailable(room[0]), "all of it");
  close(room[0]);
  close(room[1]);
}

// --- the real program on a terminal that stops taking its output ---
//
// A terminal stopped by flow control takes not one byte more; the handler
// must still end the program, with the modes put back.

#ifdef VULQA_BINARY
// Whether `pid` sits in a write(2) to standard output, waiting.
bool BlockedWritingOutput(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  file >> number >> fd;
  return number == SYS_write && fd == "0x1";
}

TEST(Program, EndsBySignalAtOnceWhileItsTerminalTakesNothing) {
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    Folder folder;
    folder.Write(PictureBytes());
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
      close(master);
      if (chdir(folder.Path().c_str()) != 0) _exit(126);
      setenv("VULQA_DISPLAY", "terminal", 1);
      setenv("TERM", "xterm-256color", 1);
      setenv("COLORTERM", "truecolor", 1);
      execl(VULQA_BINARY, VULQA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The slave stays open here too, so its modes can be read after the end.
    std::string shown;
    const bool picture = WaitFor([&] {
      char bytes[4096];
      pollfd p{master, POLLIN, 0};
      while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = read(master, bytes, sizeof bytes);
        if (n <= 0) break;
        shown.append(bytes, static_cast<std::size_t>(n));
      }
      return shown.find("\xe2\x96\x80") != std::string::npos;  // a half-block cell
    });
    EXPECT_TRUE(picture) << "the picture never showed: " << shown.substr(0, 200);
    // A key starts the cycling; then the terminal stops taking output, as
    // after Ctrl-S, and nothing reads it any more.
    ASSERT_EQ(write(master, "a", 1), 1);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    // Full once a byte of the test's own no longer fits behind the program's.
    const int probe = open(ptsname(master), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    EXPECT_TRUE(WaitFor([&] { return BlockedWritingOutput(pid) || (write(probe, "", 1) < 0 && errno == EAGAIN); }, 20))
        << "the terminal's output never filled up";
    close(probe);
    kill(pid, signal_number);
    const int status = WaitChild(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << Describe(status);
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the shell's modes are put back";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(master);
    close(slave);
  }
}
#endif

}  // namespace
}  // namespace vulqa::testing

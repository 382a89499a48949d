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
#include <iterator>
#include <functional>
#include <optional>
#include <pty.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Only main arms the signals, and only hosts add hooks: a second arming, or
// more hooks than there are slots, is a fault in our code, which stops at
// once rather than coming out as an error a user would take for theirs.
TEST(Signals, OnlyOneIsArmedAtATimeAndTheHooksHaveTheirSlots) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Signals signals;
        Signals again;
      },
      "programming fault .*the signals are armed already");
  EXPECT_DEATH(
      {
        Signals signals;
        static const Signals::Hook hooks[5] = {};
        for (const Signals::Hook& hook : hooks) signals.AddHook(hook);
      },
      "programming fault .*too many restore hooks");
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

// The descriptor that writes into the pipe whose reading end is `read_fd`:
// the other descriptor of this process that names the same pipe.
int WritingEndOf(int read_fd) {
  const auto target = [](int fd) {
    char link[128] = {};
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
  };
  const std::string pipe = target(read_fd);
  for (int fd = 0; fd < 1024; ++fd) {
    if (fd != read_fd && !pipe.empty() && target(fd) == pipe) return fd;
  }
  return -1;
}

// A note is set before its wake byte is written, so that whoever wakes on the
// byte finds the note. The pipe is filled and made to block, so the handler
// (in a thread of its own) stays inside its write: the note must already be
// set while the byte waits. Written the other way round, the note comes only
// when the test lets the byte through.
TEST(Signals, EachNoteIsSetBeforeItsWakeByte) {
  const NoteCase cases[] = {
      {SIGINT, Signals::Note::kBreak}, {SIGWINCH, Signals::Note::kResize}, {SIGCONT, Signals::Note::kContinued}};
  Signals signals;
  signals.WatchResize();
  signals.AddHook(kIdleHook);  // SIGCONT is handled while a hook is registered
  const int wake = signals.WakeFd();
  ASSERT_GE(wake, 0);
  const int writing = WritingEndOf(wake);
  ASSERT_GE(writing, 0) << "the pipe's writing end is not among this process's descriptors";
  const int flags = fcntl(writing, F_GETFL);
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(sigabbrev_np(c.signal_number));
    signals.Drain();
    signals.Take(c.note);
    std::size_t filled = 0;
    for (ssize_t n; (n = write(writing, "................", 16)) > 0;) filled += static_cast<std::size_t>(n);
    ASSERT_EQ(fcntl(writing, F_SETFL, flags & ~O_NONBLOCK), 0);
    std::atomic<bool> done{false};
    std::thread receiver([&] { WaitFor([&] { return done.load(); }, 60); });
    pthread_kill(receiver.native_handle(), c.signal_number);
    const bool noted_first = WaitFor([&] { return signals.Pending(c.note); }, 5);
    // A page of room: the handler's write goes through and it returns, and
    // the thread it ran in sees `done` only after that.
    char page[4096];
    std::size_t taken = 0;
    while (taken < sizeof page) {
      const ssize_t n = read(wake, page, sizeof page - taken);
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
    }
    done = true;
    receiver.join();
    fcntl(writing, F_SETFL, flags);
    EXPECT_EQ(taken + ReadAvailable(wake).size(), filled + 1) << "the handler's byte, written once there was room";
    EXPECT_TRUE(noted_first) << "for 5 s the handler held its byte and had not set its note";
    EXPECT_TRUE(signals.Take(c.note));
  }
  signals.Drain();
  signals.RemoveHook(kIdleHook);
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

// Ending the program from its own code (a hangup seen on the terminal), and
// SIGINT while it may not wait for its break key, or a second one while the
// first is not yet taken where that ends: the hooks run once, then the
// program ends by that signal, even one that was ignored from the start.
TEST(Signals, EndByAndInterruptThatEndsRunTheHooksThenEndByTheSignal) {
  enum class Way { kEndBy, kEndByIgnored, kInterruptEnds, kInterruptNoted, kRepeatedEnds, kRepeatedAfterTake };
  struct Case {
    const char* name;
    Way way;
    int signal_number;
  };
  const Case cases[] = {{"EndBy", Way::kEndBy, SIGHUP},
                        {"EndBy, the signal ignored at start", Way::kEndByIgnored, SIGHUP},
                        {"SIGINT while it ends", Way::kInterruptEnds, SIGINT},
                        {"SIGINT otherwise: the break key", Way::kInterruptNoted, SIGINT},
                        {"a second SIGINT before the first is taken", Way::kRepeatedEnds, SIGINT},
                        {"a second SIGINT after the first was taken", Way::kRepeatedAfterTake, SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Child child = StartChild([&](int) {
      if (c.way == Way::kEndByIgnored) std::signal(c.signal_number, SIG_IGN);
      Signals signals;
      signals.AddHook(kReportingHook);
      if (c.way == Way::kEndBy || c.way == Way::kEndByIgnored) Signals::EndBy(c.signal_number);
      signals.InterruptEnds(c.way == Way::kInterruptEnds);
      const bool repeated = c.way == Way::kRepeatedEnds || c.way == Way::kRepeatedAfterTake;
      signals.InterruptEndsWhenRepeated(repeated);
      std::raise(SIGINT);
      if (repeated) {
        if (c.way == Way::kRepeatedAfterTake) signals.Take(Signals::Note::kBreak);
        std::raise(SIGINT);
      }
      signals.InterruptEnds(false);
      signals.InterruptEndsWhenRepeated(false);
      const bool noted = signals.Take(Signals::Note::kBreak) && signals.Interrupts() == (repeated ? 2u : 1u);
      signals.RemoveHook(kReportingHook);
      _exit(noted ? 7 : 8);
    });
    ASSERT_GT(child.pid, 0);
    const int status = WaitChild(child.pid);
    if (c.way == Way::kInterruptNoted || c.way == Way::kRepeatedAfterTake) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "the break key's note: " << Describe(status);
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
// burst, so each ping goes with a continue, as fg would send). Then waits
// for the answers to every ping sent, so that none is left queued to be
// answered later, after a stop the caller sends. Gives what the child said
// meanwhile.
std::string Ping(const Child& child, bool& answered) {
  std::string got;
  std::size_t sent = 0;
  const auto answers = [&] { return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](char c) {
                             return c == 'C' || c == '-';
                           })); };
  answered = WaitFor([&] {
    if (write(child.control, "p", 1) == 1) ++sent;
    kill(child.pid, SIGCONT);
    std::this_thread::sleep_for(1ms);
    got += ReadAvailable(child.report);
    return answers() > 0;
  });
  if (answered) {
    answered = WaitFor([&] {
      got += ReadAvailable(child.report);
      return answers() >= sent;
    });
  }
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
  // What the child said since the continue, with its answer to a ping after it.
  got += Ping(child, answered);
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
  // A stop that the next continue overtakes is never handled, and how many
  // of a burst are depends on how busy the machine is. So each burst begins
  // with one stop that has been handled for certain (the child is seen
  // stopped), and the bursts' own come on top, as many as chance gives.
  std::string got;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("burst " + std::to_string(round));
    kill(child.pid, SIGTSTP);
    ASSERT_TRUE(Stopped(child.pid)) << "the stop before the burst never took effect: " << Hooks(got);
    for (int i = 0; i < 100; ++i) {
      kill(child.pid, SIGCONT);
      kill(child.pid, SIGTSTP);
    }
    kill(child.pid, SIGCONT);
    got += Ping(child, answered);
    ASSERT_TRUE(answered) << "the child never ran again: " << got;
  }
  const std::string handled = Hooks(got);
  EXPECT_GE(std::count(handled.begin(), handled.end(), 'L'), 20) << "the stops before the bursts: " << handled;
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

// The real program on a pseudo-terminal of the test's own, as a shell runs
// it: a session leader (standing in for the shell, ignoring hangups as an
// interactive shell does) starts it in the foreground and reports its pid
// and its end. The test is the terminal: it types keys, reads the output or
// stops reading it, signals, and hangs up by closing its side.
class TerminalRun {
 public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> environment;
    unsigned short x_pixels = 0, y_pixels = 0;  // the terminal's size in pixels, 0 when it tells none
    rlim_t descriptors = 0;                     // the limit on open descriptors, 0 for the test's own
    bool controlling = true;  // the terminal is the session's controlling one, as a shell's is
  };

  TerminalRun(const Folder& folder, const Options& options) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    size.ws_xpixel = options.x_pixels;
    size.ws_ypixel = options.y_pixels;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    tcgetattr(slave_, &before_);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    leader_ = fork();
    if (leader_ == 0) {
      close(report[0]);
      close(master_);  // the terminal's side is the test's alone, so that closing it hangs up
      setsid();
      if (options.controlling) ioctl(slave_, TIOCSCTTY, 0);
      std::signal(SIGHUP, SIG_IGN);
      const pid_t program = fork();
      if (program == 0) {
        // A job of its own in the foreground, as a shell with job control
        // starts it: the terminal's signal keys reach it alone.
        setpgid(0, 0);
        std::signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave_, getpid());
        std::signal(SIGTTOU, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
        for (int fd = 0; fd <= 2; ++fd) dup2(slave_, fd);
        closefrom(3);
        if (chdir(folder.Path().c_str()) != 0) _exit(126);
        setenv("TERM", "xterm-256color", 1);
        setenv("VULQA_DISPLAY", "terminal", 1);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        if (options.descriptors != 0) {
          const rlimit limit{options.descriptors, options.descriptors};
          setrlimit(RLIMIT_NOFILE, &limit);
        }
        execl(VULQA_BINARY, VULQA_BINARY, static_cast<char*>(nullptr));
        _exit(127);
      }
      [[maybe_unused]] ssize_t n = write(report[1], &program, sizeof program);
      int status = 0;
      while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
      }
      n = write(report[1], &status, sizeof status);
      _exit(0);
    }
    close(report[1]);
    report_ = report[0];
    if (read(report_, &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
  }
  ~TerminalRun() {
    if (pid_ > 0 && !status_) kill(pid_, SIGKILL);
    if (leader_ > 0) WaitChild(leader_);
    for (int fd : {master_, slave_, report_}) {
      if (fd >= 0) close(fd);
    }
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Everything the program wrote that the test has read.
  const std::string& Shown() const { return shown_; }

  // Reads what the terminal holds now.
  void Read() {
    char bytes[65536];
    while (master_ >= 0 && Readable(master_)) {
      const ssize_t n = read(master_, bytes, sizeof bytes);
      if (n <= 0) break;
      shown_.append(bytes, static_cast<std::size_t>(n));
    }
  }
  // Reads until `done` holds of what was shown, at most `seconds`.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, int seconds = 20) {
    return WaitFor([&] {
      Read();
      return done(shown_);
    }, seconds);
  }
  // Reads until the program has shown `text` (after `from`).
  bool ReadUntilShown(std::string_view text, std::size_t from = 0, int seconds = 20) {
    return ReadUntil([&](const std::string& shown) { return shown.find(text, from) != std::string::npos; }, seconds);
  }
  void Type(std::string_view keys) { [[maybe_unused]] const ssize_t n = write(master_, keys.data(), keys.size()); }

  // Whether the output queue is full: a byte of the test's own no longer fits.
  bool OutputFull() const {
    const int probe = open(ptsname(master_), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool full = probe >= 0 && write(probe, "", 1) < 0 && errno == EAGAIN;
    if (probe >= 0) close(probe);
    return full;
  }
  // Whether the program sleeps waiting for the terminal to take output: in
  // a write, or in a poll of one descriptor (its key waits watch more).
  bool WaitingToWrite() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    std::string first, second;
    file >> number >> first >> second;
    return state == "S" && (number == SYS_write || (number == SYS_poll && second == "0x1"));
  }

  // The terminal's output stops and starts again, as by flow control: not
  // one byte more goes out while it is stopped, whatever room the buffers have.
  void Freeze() { tcflow(slave_, TCOOFF); }
  void Thaw() { tcflow(slave_, TCOON); }

  // Closes the terminal's side: a hangup.
  void HangUp() {
    close(master_);
    master_ = -1;
  }

  // The program's end, within the bound; nullopt while it still runs.
  // Reads the output meanwhile (unless the terminal is to stay frozen), so
  // that a program writing it can end.
  std::optional<int> End(int seconds = 20, bool reading = true) {
    WaitFor([&] {
      if (reading) Read();
      return Readable(report_);
    }, seconds);
    if (reading) Read();
    int status = 0;
    if (Readable(report_) && read(report_, &status, sizeof status) == sizeof status) status_ = status;
    return status_;
  }

  // Whether the terminal's modes are those it had before the program.
  ::testing::AssertionResult ModesAsBefore() const {
    termios after{};
    if (tcgetattr(slave_, &after) != 0) return ::testing::AssertionFailure() << "the modes cannot be read";
    if (after.c_lflag != before_.c_lflag || after.c_iflag != before_.c_iflag || after.c_oflag != before_.c_oflag) {
      return ::testing::AssertionFailure() << "the modes were not put back";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  int master_ = -1, slave_ = -1, report_ = -1;
  pid_t leader_ = -1, pid_ = -1;
  termios before_{};
  std::string shown_;
  std::optional<int> status_;
};

std::string DescribeEnd(const std::optional<int>& status) { return Describe(status ? *status : -1); }

constexpr std::string_view kCredit = "Compiled By QUARVELTIX For VULQA 95";
constexpr std::string_view kSyncBegin = "\x1b[?2026h";

// How a picture shows in each kind, and how the terminal is set up for it.
struct Kind {
  const char* name;
  std::string_view drawn;  // bytes that begin a picture of this kind
  std::string_view removed;  // what takes the picture away on the way out
};
constexpr Kind kKitty{"kitty", "\x1b_G", "\x1b_Ga=d"};
// The screen blanked row by row, the first and then all below it, which no
// terminal scrolls into its history.
constexpr Kind kSixel{"sixel", "\x1bP", "\x1b[H\x1b[2K\x1b[2;1H\x1b[J"};
constexpr Kind kCells{"cells", "\xe2\x96\x80", "\x1b[H\x1b[2K\x1b[2;1H\x1b[J"};

TerminalRun::Options OptionsFor(const Kind& kind) {
  return {.environment = {{"VULQA_TERMINAL_GRAPHICS", kind.name}, {"COLORTERM", "truecolor"}},
          .x_pixels = 800,
          .y_pixels = 480};
}

// Shows the picture, starts the cycling with a key and waits until it is
// drawn cycling: two more frames.
::testing::AssertionResult StartCycling(TerminalRun& run, const Kind& kind) {
  if (!run.Started()) return ::testing::AssertionFailure() << "the program did not start";
  if (!run.ReadUntilShown(kind.drawn)) return ::testing::AssertionFailure() << "the picture never showed";
  run.Type("a");
  const std::size_t mark = run.Shown().size();
  if (!run.ReadUntil([&](const std::string& shown) {
        const std::size_t first = shown.find(kSyncBegin, mark);
        return first != std::string::npos && shown.find(kSyncBegin, first + 1) != std::string::npos;
      })) {
    return ::testing::AssertionFailure() << "the colours never moved";
  }
  return ::testing::AssertionSuccess();
}

// The terminal stops taking output while the colours cycle, and once the
// cycling has filled it the ending key comes: the way out has to wait.
::testing::AssertionResult FreezeAtTheEnd(TerminalRun& run, std::string_view ending_key) {
  run.Freeze();
  if (!WaitFor([&] { return run.OutputFull(); }, 20)) {
    return ::testing::AssertionFailure() << "the terminal's output never filled up";
  }
  run.Type(ending_key);
  if (!WaitFor([&] { return run.WaitingToWrite(); }, 20)) {
    std::ifstream file("/proc/" + std::to_string(run.Pid()) + "/syscall");
    std::string line;
    std::getline(file, line);
    return ::testing::AssertionFailure() << "the program never waited to write after the ending key: " << line;
  }
  return ::testing::AssertionSuccess();
}

struct FrozenEnding {
  Kind kind;
  std::string_view key;  // the ending key
  int exit_code;
  std::string_view last;  // the last text before the prompt
};

// A terminal that stops taking output (its output paused, or a terminal
// that stops reading) holds the program up for as long as it does, but not
// one byte is lost: once it takes output again it gets the picture taken away, the credit line (and the break's
// ^C), the cursor back, and the program ends as it would have.
TEST(Program, WaitsForAFrozenTerminalAndThenWritesEverything) {
  const FrozenEnding cases[] = {{kKitty, "b", 0, kCredit}, {kSixel, "\x03", 255, "^C"}, {kCells, "b", 0, kCredit}};
  for (const FrozenEnding& c : cases) {
    SCOPED_TRACE(std::string(c.kind.name) + (c.key == "\x03" ? ", Ctrl-C" : ", a key"));
    Folder folder;
    folder.Write(PictureBytes());
    TerminalRun run(folder, OptionsFor(c.kind));
    ASSERT_TRUE(StartCycling(run, c.kind));
    ASSERT_TRUE(FreezeAtTheEnd(run, c.key));
    const std::size_t frozen = run.Shown().size();
    // The terminal stays frozen a good while: long enough that a program
    // tempted to give up on it after some seconds would have done so.
    const auto thaw = Clockwork::now() + 7s;
    while (Clockwork::now() < thaw) {
      EXPECT_TRUE(run.WaitingToWrite() || run.OutputFull()) << "the program went on without its terminal";
      std::this_thread::sleep_for(100ms);
    }
    run.Thaw();
    const std::optional<int> status = run.End();
    ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeEnd(status);
    EXPECT_EQ(WEXITSTATUS(*status), c.exit_code);
    const std::string after = run.Shown().substr(frozen);
    const std::size_t removed = after.rfind(c.kind.removed);
    const std::size_t credit = after.find(kCredit);
    const std::size_t last = after.find(c.last);
    const std::size_t cursor = after.rfind("\x1b[?25h");
    ASSERT_NE(removed, std::string::npos) << "the picture was never taken away";
    ASSERT_NE(credit, std::string::npos) << "the credit line was lost";
    ASSERT_NE(last, std::string::npos) << "\"" << c.last << "\" was lost";
    ASSERT_NE(cursor, std::string::npos) << "the cursor was never shown again";
    EXPECT_LT(removed, credit);
    EXPECT_LE(credit, last);
    EXPECT_GT(cursor, last);
    EXPECT_TRUE(run.ModesAsBefore());
  }
}

struct SignalWhileFrozen {
  std::string_view key;  // the ending key
  int signal_number;
};

// Waiting for a frozen terminal on the way out, the program still ends at
// once by an ending signal, or by a Ctrl-C that comes while it waits (the
// one that ended the cycling is the break key), with the modes put back.
TEST(Program, EndsAtOnceBySignalWhileWaitingForAFrozenTerminal) {
  const SignalWhileFrozen cases[] = {
      {"\x03", SIGINT}, {"b", SIGINT}, {"b", SIGTERM}, {"b", SIGHUP}, {"\x03", SIGTERM}};
  for (const SignalWhileFrozen& c : cases) {
    SCOPED_TRACE(std::string(sigabbrev_np(c.signal_number)) + (c.key == "\x03" ? " after Ctrl-C" : " after a key"));
    Folder folder;
    folder.Write(PictureBytes());
    TerminalRun run(folder, OptionsFor(kCells));
    ASSERT_TRUE(StartCycling(run, kCells));
    ASSERT_TRUE(FreezeAtTheEnd(run, c.key));
    kill(run.Pid(), c.signal_number);
    const std::optional<int> status = run.End(10, false);  // the terminal stays frozen
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal_number) << DescribeEnd(status);
    EXPECT_TRUE(run.ModesAsBefore());
  }
}

// A terminal that is not the program's controlling one (a session of its
// own, or another terminal it was pointed at) sends its signal keys to no
// process of ours: Ctrl-C still breaks, as the break key's own byte.
TEST(Program, CtrlCBreaksOnATerminalThatIsNotItsControllingOne) {
  for (const bool cycling : {false, true}) {
    SCOPED_TRACE(cycling ? "while cycling" : "at the key wait");
    Folder folder;
    folder.Write(PictureBytes());
    TerminalRun::Options options = OptionsFor(kCells);
    options.controlling = false;
    TerminalRun run(folder, options);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.ReadUntilShown(kCells.drawn)) << "the picture never showed";
    if (cycling) {
      ASSERT_TRUE(StartCycling(run, kCells));
    }
    run.Type("\x03");
    const std::optional<int> status = run.End();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << DescribeEnd(status);
    EXPECT_NE(run.Shown().find("^C"), std::string::npos) << "no ^C";
    EXPECT_EQ(run.Shown().find(kCredit) != std::string::npos, cycling) << "the credit line only after the cycling";
    EXPECT_TRUE(run.ModesAsBefore());
  }
}

// A hangup is no key: the program ends as the hangup's signal ends it, at
// the key wait and while the colours cycle alike, although (as under an
// interactive shell) the signal itself goes to the shell only.
TEST(Program, HangupEndsItAsItsSignalDoes) {
  enum class Stage { kKeyWait, kCycling, kWaitingToWrite };
  for (const Stage stage : {Stage::kKeyWait, Stage::kCycling, Stage::kWaitingToWrite}) {
    SCOPED_TRACE(stage == Stage::kKeyWait ? "at the key wait"
                 : stage == Stage::kCycling ? "while cycling"
                                            : "waiting for a frozen terminal on the way out");
    Folder folder;
    folder.Write(PictureBytes());
    TerminalRun run(folder, OptionsFor(kCells));
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.ReadUntilShown(kCells.drawn)) << "the picture never showed";
    if (stage != Stage::kKeyWait) {
      ASSERT_TRUE(StartCycling(run, kCells));
    }
    if (stage == Stage::kWaitingToWrite) {
      ASSERT_TRUE(FreezeAtTheEnd(run, "b"));
    }
    run.HangUp();
    const std::optional<int> status = run.End();
    EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP) << DescribeEnd(status);
  }
}

// However few descriptors the limit allows, as long as the program can
// start at all, what it keeps for itself (the signal pipe, the terminal's
// frame descriptor) never takes the one its picture file needs.
TEST(Program, EveryDescriptorLimitLeavesOneForThePicture) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  for (const rlim_t limit : {4, 5, 6, 7, 8, 16}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    Folder folder;
    folder.Write(PictureBytes());
    TerminalRun::Options options = OptionsFor(kCells);
    options.descriptors = limit;
    TerminalRun run(folder, options);
    ASSERT_TRUE(StartCycling(run, kCells)) << run.Shown().substr(0, 300);
    run.Type("b");
    const std::optional<int> status = run.End();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeEnd(status);
    EXPECT_NE(run.Shown().find(kCredit), std::string::npos) << "no credit line";
  }
}

// The same without a screen, keys from a file: the signal pipe alone.
TEST(Program, EveryDescriptorLimitLeavesOneForThePictureWithoutAScreen) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  for (const rlim_t limit : {4, 5, 6, 7, 8, 16}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    Folder folder;
    folder.Write(PictureBytes());
    std::ofstream(folder.Path() / "keys") << "ab";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.Path().c_str()) != 0) _exit(126);
      const int keys = open("keys", O_RDONLY);
      const int out = open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (keys < 0 || out < 0 || dup2(keys, 0) < 0 || dup2(out, 1) < 0) _exit(126);
      closefrom(3);
      setenv("VULQA_DISPLAY", "none", 1);
      const rlimit bound{limit, limit};
      setrlimit(RLIMIT_NOFILE, &bound);
      execl(VULQA_BINARY, VULQA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    const int status = WaitChild(pid);
    std::ifstream file(folder.Path() / "out");
    const std::string out((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << ": " << out;
    EXPECT_EQ(out, std::string(kCredit) + "\n");
  }
}

// Without a screen the credit line goes to standard output. A reader that
// left takes it as its own to lose; a full disk would lose it unseen, so
// that is said on standard error. Either way the exit code is the program's.
TEST(Program, CreditLineThatCannotBeWrittenIsSaidUnlessItsReaderLeft) {
  struct Case {
    const char* name;
    bool full;              // standard output is /dev/full, else a pipe nobody reads
    const char* said;       // what standard error must hold, "" for nothing
  };
  const Case cases[] = {
      {"a full disk", true, "vulqa: could not write the program's text to standard output (No space left on device)"},
      {"a reader that left", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.Write(PictureBytes());
    std::ofstream(folder.Path() / "keys") << "ab";
    int gone[2];
    ASSERT_EQ(pipe(gone), 0);
    close(gone[0]);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(folder.Path().c_str()) != 0) _exit(126);
      const int keys = open("keys", O_RDONLY);
      const int out = c.full ? open("/dev/full", O_WRONLY) : gone[1];
      const int error = open("error", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (keys < 0 || out < 0 || error < 0 || dup2(keys, 0) < 0 || dup2(out, 1) < 0 || dup2(error, 2) < 0) _exit(126);
      closefrom(3);
      setenv("VULQA_DISPLAY", "none", 1);
      execl(VULQA_BINARY, VULQA_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(gone[1]);
    const int status = WaitChild(pid);
    std::ifstream file(folder.Path() / "error");
    const std::string error((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << ": " << error;
    if (*c.said == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.rfind(c.said, 0), 0u) << error;
      EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "one line, once: " << error;
    }
  }
}

// Standard output that does not block (its mode is shared with whoever set
// it, not ours to change) and has no room just now: the credit line waits
// for the reader, as on output that blocks, and none of it is lost.
TEST(Program, CreditLineWaitsForRoomOnOutputThatDoesNotBlock) {
  Folder folder;
  folder.Write(PictureBytes());
  std::ofstream(folder.Path() / "keys") << "ab";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
  // Filled to the last byte: the reader has not come yet.
  std::string filler(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t n = 0; (n = write(out[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.Path().c_str()) != 0) _exit(126);
    const int keys = open("keys", O_RDONLY);
    const int error = open("error", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (keys < 0 || error < 0 || dup2(keys, 0) < 0 || dup2(out[1], 1) < 0 || dup2(error, 2) < 0) _exit(126);
    closefrom(3);
    setenv("VULQA_DISPLAY", "none", 1);
    execl(VULQA_BINARY, VULQA_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  close(out[1]);
  // The reader comes once the program has ended or sleeps in a poll of
  // its one output (its key waits watch more).
  int status = -1;
  const bool ended_or_waiting = WaitFor([&] {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string first, second;
    file >> number >> first >> second;
    return number == SYS_poll && second == "0x1";
  }, 20);
  ASSERT_TRUE(ended_or_waiting) << "the program neither ended nor waited for room in its output";
  std::string got;
  if (status == -1) {
    const bool ended = WaitFor([&] {
      got += ReadAvailable(out[0]);
      return waitpid(pid, &status, WNOHANG) == pid;
    }, 20);
    if (!ended) status = WaitChild(pid, 0);
  }
  got += ReadAvailable(out[0]);
  close(out[0]);
  std::ifstream file(folder.Path() / "error");
  const std::string error((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << ": " << error;
  ASSERT_GE(got.size(), filled) << "the reader lost what was in the pipe";
  EXPECT_EQ(got.substr(0, filled), std::string(filled, 'x'));
  EXPECT_EQ(got.substr(filled), std::string(kCredit) + "\n");
  EXPECT_EQ(error, "");
}
#endif

}  // namespace
}  // namespace vulqa::testing

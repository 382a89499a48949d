// Starts the emulated PC on the best host this session has, runs the
// presenter on it to its end (RunToEnd) and makes that its exit code.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "hosts/folder_drive.h"
#include "hosts/run.h"
#include "hosts/select.h"
#include "hosts/signals.h"
#include "machine/clock.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "presentation/presentation.h"

namespace {

// A standard descriptor closed at start would be taken by the next one we
// make (the signal pipe, the picture) and then read as the keys or written as
// the console. Closed ones are opened on /dev/null instead: a closed input
// is an ended one, closed output is lost. False with `error` when that fails.
bool OpenStandardDescriptors(std::string& error) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so this one is the lowest free.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      error = "descriptor " + std::to_string(fd) + " is closed and /dev/null cannot be opened in its place: " +
              std::strerror(errno);
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

// One descriptor kept aside while the signals and the host take theirs, and
// given back before the program runs: the picture file then always has one,
// however few the limit allows (without one it could not show at all, while
// the signal pipe and the terminal's frame descriptor are only niceties that
// the signals and the hosts do without).
class KeptDescriptor {
 public:
  KeptDescriptor() : fd_(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)) {}
  ~KeptDescriptor() { GiveBack(); }
  KeptDescriptor(const KeptDescriptor&) = delete;
  KeptDescriptor& operator=(const KeptDescriptor&) = delete;
  void GiveBack() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

int main() {
  std::string error;
  if (!OpenStandardDescriptors(error)) {
    std::fprintf(stderr, "vulqa: %s\n", error.c_str());
    return 1;
  }
  // A closed standard output must not end the program: console text never fails.
  std::signal(SIGPIPE, SIG_IGN);

  int status = 1;
  KeptDescriptor for_the_picture;
  {
    // Armed before anything but the picture's kept descriptor, and given back last.
    vulqa::Signals signals;
    vulqa::Clock clock = vulqa::Clock::Wall();
    vulqa::FolderDrive drive({}, &signals.BreakFlag());  // the current folder
    vulqa::Machine machine(drive);
    vulqa::Presentation presentation(machine);
    // Gone before the machine: it gives the screen back.
    const std::unique_ptr<vulqa::Host> host = vulqa::OpenHost(
        std::getenv("VULQA_DISPLAY"), {.adapter = machine.Adapter(), .clock = clock, .signals = &signals}, error);
    for_the_picture.GiveBack();
    if (!host) {
      std::fprintf(stderr, "vulqa: %s\n", error.c_str());
      return 1;
    }
    machine.SetOutput(host.get());
    machine.Start(presentation.RunPresentation());
    try {
      status = vulqa::RunToEnd(machine, *host, clock, &signals.BreakFlag());
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  // The host is gone and the screen restored: a failure of our own can be read.
  if (!error.empty()) std::fprintf(stderr, "vulqa: %s\n", error.c_str());
  return status;
}

// Starts the emulated PC on the best host this session has, runs the
// presenter on it to its end (RunToEnd) and makes that its exit code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "hosts/folder_drive.h"
#include "hosts/hint.h"
#include "hosts/run.h"
#include "hosts/select.h"
#include "hosts/signals.h"
#include "hosts/clock.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "presentation/presentation.h"

namespace {

// A standard descriptor closed at start would be taken by the next one we
// make (the signal pipe, the picture) and then read as the keys or written as
// the console. Closed ones are opened on /dev/null instead: a closed input
// is an ended one, closed output is lost.
vulqa::Result<void> OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so this one is the lowest free.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      std::string error = "descriptor " + std::to_string(fd) +
                          " is closed and /dev/null cannot be opened in its place: " + std::strerror(errno);
      // Nothing was written to it: its close can lose nothing.
      if (opened >= 0) close(opened);
      return vulqa::Fail(std::move(error));
    }
  }
  return {};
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
    // Only kept, never read or written: its close can lose nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// What to tell the user about the picture after the program's error report
// with `status`: the words for the current folder and what is there now.
// Empty when the status is no picture's fault (or the folder has no name).
std::string HintHere(int status) {
  std::string folder;
  bool gone = false;
  for (std::size_t size = 256; size <= (1u << 20); size *= 2) {
    folder.resize(size);
    if (getcwd(folder.data(), folder.size()) != nullptr) {
      folder.resize(std::strlen(folder.c_str()));
      break;
    }
    folder.clear();
    gone = errno == ENOENT;  // the folder was deleted under the program
    if (errno != ERANGE) break;
  }
  if (folder.empty() && !gone) return {};
  vulqa::PictureFacts facts;
  facts.folder = folder;
  facts.folder_gone = gone;
  facts.name = vulqa::PictureFileName;
  if (struct stat info {}; stat(vulqa::PictureFileName, &info) == 0) {
    facts.kind = S_ISREG(info.st_mode)   ? vulqa::PictureFacts::Kind::kFile
                 : S_ISDIR(info.st_mode) ? vulqa::PictureFacts::Kind::kFolder
                                         : vulqa::PictureFacts::Kind::kOther;
    if (S_ISREG(info.st_mode)) facts.size = info.st_size;
  }
  // The sample of this build's install, where it is installed.
  if (access(VULQA_SAMPLE, R_OK) == 0) facts.sample = VULQA_SAMPLE;
  return vulqa::PictureHint(status, facts);
}

}  // namespace

int main() {
  if (const vulqa::Result<void> opened = OpenStandardDescriptors(); !opened) {
    std::fprintf(stderr, "vulqa: %s\n", opened.Error().c_str());
    return 1;
  }
  // A closed standard output must not end the program: console text never fails.
  std::signal(SIGPIPE, SIG_IGN);

  int status = 1;
  std::string error, hint;
  KeptDescriptor for_the_picture;
  {
    // Armed before anything but the picture's kept descriptor, and given back last.
    vulqa::Signals signals;
    vulqa::Clock clock = vulqa::Clock::Wall();
    vulqa::FolderDrive drive({}, &signals.BreakFlag());  // the current folder
    vulqa::Machine machine(drive);
    vulqa::Presentation presentation(machine);
    // Gone before the machine: it gives the screen back.
    vulqa::HostOpened opened = vulqa::OpenHost(std::getenv("VULQA_DISPLAY"),
                                               {.adapter = machine.Adapter(), .clock = clock, .signals = &signals});
    for_the_picture.GiveBack();
    if (!opened) {
      std::fprintf(stderr, "vulqa: %s\n", opened.Error().c_str());
      return 1;
    }
    const std::unique_ptr<vulqa::Host> host = std::move(opened).Take();
    machine.SetOutput(host.get());
    machine.Start(presentation.RunPresentation());
    const vulqa::Result<int> ran = vulqa::RunToEndCaught(machine, *host, clock, &signals.BreakFlag());
    if (!ran) error = ran.Error();
    status = ran ? *ran : 1;
    if (ran) {
      hint = HintHere(status);
      if (!hint.empty()) host->Hint(hint);
    }
  }
  // The host is gone and the screen restored: a failure of our own can be
  // read, and so can the line after the program's error report. That line
  // is for a person: scripts that read the report on a pipe get it alone.
  if (!error.empty()) std::fprintf(stderr, "vulqa: %s\n", error.c_str());
  if (!hint.empty() && isatty(STDERR_FILENO) == 1) std::fprintf(stderr, "vulqa: %s\n", hint.c_str());
  return status;
}

#include "convert/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/printable.h"
#include "convert/failure.h"

namespace vulqa::convert {

namespace {

std::string Cause(int error) { return std::strerror(error); }

// The signals that end a run and leave a half-made file without this cleanup.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Temporary files of a run that ended without cleaning up are removed by a
// later run onto the same output once they are this old and nobody holds
// their lock (a live run locks its temporary file for as long as it writes).
constexpr std::time_t kStaleSeconds = 60;
constexpr std::size_t kRandomPart = 6;  // the XXXXXX of mkostemp

std::string HumanBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1'000'000) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 999) / 1000));
  } else if (bytes < 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  }
  return text;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Removes what earlier runs onto the same output left: files of our naming
// pattern, ours, older than kStaleSeconds and unlocked. Anything doubtful stays.
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dir_fd = dirfd(dir);
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != prefix.size() + kRandomPart || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (!std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      continue;
    }
    const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
        now - opened.st_mtime > kStaleSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
        named.st_dev == opened.st_dev) {
      unlinkat(dir_fd, name.c_str(), 0);  // one that stays is only tried again next time
    }
    close(fd);  // only locked, never written
  }
  closedir(dir);
}

// --- interrupt cleanup: fixed slots the handler can read without locks ---

constexpr int kSlots = 8;
struct Slot {
  char path[4096];
  volatile std::sig_atomic_t taken;
};
Slot g_slots[kSlots];
volatile std::sig_atomic_t g_bar_shown = 0;

extern "C" void OnInterrupt(int signal_number) {
  for (int i = kSlots - 1; i >= 0; --i) {
    if (g_slots[i].taken != 0) unlink(g_slots[i].path);
  }
  if (g_bar_shown) {
    const char clear[] = "\r\033[K";
    // A bar left half drawn is all that is lost, as the run ends by the signal.
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, clear, sizeof clear - 1);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void InstallInterruptCleanup() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kEndingSignals) sigaction(s, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  // A FIFO whose reader went away is a write error too, with its message.
  std::signal(SIGPIPE, SIG_IGN);
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEndingSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

InterruptCleanup::InterruptCleanup(const std::string& path) {
  if (path.size() >= sizeof g_slots[0].path) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].taken != 0) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_slots[i].taken = 1;
    slot_ = i;
    return;
  }
}

InterruptCleanup::~InterruptCleanup() {
  if (slot_ >= 0) g_slots[slot_].taken = 0;
}

InputFile::InputFile(const std::string& path) : path_(path) {
  if (path == kStandardStream) {
    // Whatever it is (a pipe, a file, a socket) but a terminal: a picture
    // is not typed, and a run waiting for one would seem to hang.
    path_ = kStandardInputName;
    standard_ = true;
    if (isatty(STDIN_FILENO) == 1) {
      throw FileFailure(kNoInput, path_, "is a terminal; pipe the input in (... | vulqa-convert - OUT) or redirect it (< IN)");
    }
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0) throw FileFailure(kNoInput, path_, Cause(errno));
    if (S_ISDIR(info.st_mode)) throw FileFailure(kNoInput, path_, "is a folder");
    fd_ = STDIN_FILENO;
    reported_size_ = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    return;
  }
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) throw FileFailure(kNoInput, path, Cause(errno));
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    const int error = errno;
    close(fd_);
    throw FileFailure(kNoInput, path, Cause(error));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd_);
    // A FIFO or a device has no end of its own and is not named by its
    // kind; standard input takes one, told by its first bytes.
    throw FileFailure(kNoInput, path,
                      S_ISDIR(info.st_mode) ? "is a folder"
                                            : "not a regular file: give it as standard input (vulqa-convert - OUT < " +
                                                  path + ")");
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  reported_size_ = static_cast<std::uint64_t>(info.st_size);
}

InputFile::~InputFile() {
  // Only read from: its close can lose nothing (nor can the two on the way
  // out of the constructor's failures).
  if (!standard_) close(fd_);
}

std::span<const std::uint8_t> InputFile::Peek(std::size_t size) {
  while (head_.size() < size) {
    std::uint8_t chunk[256];
    const long n = ReadFile(chunk, std::min(sizeof chunk, size - head_.size()));
    if (n < 0) throw FileFailure(kIoError, path_, "cannot read: " + error_);
    if (n == 0) break;
    head_.insert(head_.end(), chunk, chunk + n);
  }
  return std::span<const std::uint8_t>(head_.data(), std::min(size, head_.size()));
}

long InputFile::Read(std::uint8_t* out, std::size_t size) {
  if (head_at_ < head_.size()) {
    const std::size_t n = std::min(size, head_.size() - head_at_);
    std::memcpy(out, head_.data() + head_at_, n);
    head_at_ += n;
    return static_cast<long>(n);
  }
  return ReadFile(out, size);
}

long InputFile::ReadFile(std::uint8_t* out, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd_, out, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    error_ = Cause(errno);
    return -1;
  }
}

std::vector<std::uint8_t> ReadUpTo(InputFile& file, std::size_t limit) {
  std::vector<std::uint8_t> bytes(limit);
  std::size_t got = 0;
  while (got < limit) {
    const long n = file.Read(bytes.data() + got, limit - got);
    if (n < 0) throw FileFailure(kIoError, file.Path(), "cannot read: " + file.ReadError());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::string OutputFile::TemporaryPrefix(const std::string& base, std::size_t name_max) {
  const std::string whole = "." + base + ".part-";
  if (whole.size() + kRandomPart <= name_max) return whole;
  const std::string shortened = "~.part-";
  std::size_t keep = name_max - kRandomPart - 1 - shortened.size();
  // Cut between characters, not inside one of UTF-8's.
  while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return "." + base.substr(0, keep) + shortened;
}

void RefuseTakenOutput(const std::string& path, bool replace) {
  if (path == kStandardStream) return;
  // A folder is never replaced, so it is said at once, --force or not;
  // through its links too.
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) throw FileFailure(kCannotCreate, path, "is a folder");
  if (!replace && lstat(path.c_str(), &info) == 0) {
    throw FileFailure(kCannotCreate, path, "already exists (--force replaces it)");
  }
}

OutputFile::OutputFile(const std::string& path, bool replace, std::uint64_t estimate, bool file_only)
    : path_(path), target_(path), replace_(replace) {
  if (path == kStandardStream) {
    path_ = kStandardOutputName;
    OpenStandardOutput(file_only);
    return;
  }
  RefuseTakenOutput(path, replace);
  // The output's mode is the replaced file's, or a new file's. With --force a
  // symbolic link is written through, as the shell's > and cp write through
  // one: the link may be how the user keeps vulqa.v pointing at a picture,
  // and a dangling one names the file to make.
  mode_ = NewFileMode();
  for (int links = 0;; ++links) {
    struct stat info {};
    if (lstat(target_.c_str(), &info) != 0) {
      if (errno != ENOENT) throw FileFailure(kCannotCreate, path, "cannot create: " + Cause(errno));
      break;
    }
    if (!replace) throw FileFailure(kCannotCreate, path, "already exists (--force replaces it)");
    if (S_ISDIR(info.st_mode)) throw FileFailure(kCannotCreate, path, "is a folder");
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
      OpenDirect(file_only, false);
      return;
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
      throw FileFailure(kCannotCreate, path, "is not a regular file, a character device or a FIFO");
    }
    if (!S_ISLNK(info.st_mode)) {
      mode_ = info.st_mode & 07777;
      break;
    }
    // Some links lead to no name at all: /dev/stdout leads through /proc to
    // a pipe whose link reads "pipe:[N]". Where the links lead is asked of
    // the system first, and a device or a FIFO there written into.
    struct stat led {};
    if (stat(target_.c_str(), &led) == 0 && !S_ISREG(led.st_mode)) {
      if (!S_ISCHR(led.st_mode) && !S_ISFIFO(led.st_mode)) {
        throw FileFailure(kCannotCreate, path, "is not a regular file, a character device or a FIFO");
      }
      OpenDirect(file_only, true);
      return;
    }
    if (links == 40) throw FileFailure(kCannotCreate, path, "cannot create: " + Cause(ELOOP));
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095) + 1, '\0');
    const ssize_t n = readlink(target_.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
      throw FileFailure(kCannotCreate, path, "cannot follow the link: " + Cause(n < 0 ? errno : ENAMETOOLONG));
    }
    link.resize(static_cast<std::size_t>(n));
    target_ = link.front() == '/' ? link : FolderOf(target_) + "/" + link;
  }
  const std::string folder = FolderOf(target_);
  const std::string base = BaseOf(target_);

  struct statvfs space {};
  if (statvfs(folder.c_str(), &space) == 0) {
    const std::uint64_t blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
    const std::uint64_t room = blocks * space.f_frsize;
    if (estimate > room) {
      throw FileFailure(kCannotCreate, path,
                        "needs about " + HumanBytes(estimate) + " and its file system has " + HumanBytes(room) + " free");
    }
  }

  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  const std::string prefix = TemporaryPrefix(base, name_max > 0 ? static_cast<std::size_t>(name_max) : 255);
  RemoveStaleTemporaries(folder, prefix);
  std::string pattern = folder + "/" + prefix + "XXXXXX";
  SignalsHeld held;
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw FileFailure(kCannotCreate, path, "cannot create: " + Cause(errno));
  flock(fd, LOCK_EX | LOCK_NB);  // ours alone: tells a later run that this one is alive
  fd_ = fd;
  temporary_ = pattern;
  cleanup_ = std::make_unique<InterruptCleanup>(temporary_);
}

void OutputFile::OpenStandardOutput(bool file_only) {
  if (file_only) {
    throw FileFailure(kCannotCreate, path_,
                      "cannot take an .mp4 (its index is put at the front once it is complete, so it needs a regular "
                      "file): give OUT a name ending in .mp4");
  }
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0) throw FileFailure(kCannotCreate, path_, "cannot write: " + Cause(errno));
  fd_ = STDOUT_FILENO;
  direct_ = true;
}

void OutputFile::OpenDirect(bool file_only, bool through_links) {
  // A device or a FIFO is written into as the shell's > writes into it: a
  // temporary file renamed over it would put a regular file where the device
  // was (for /dev/null, under everything that uses it).
  if (file_only) {
    throw FileFailure(kCannotCreate, path_,
                      "is not a regular file, and an .mp4 needs one (its index is put at the front once it is complete)");
  }
  // Opened without waiting: a FIFO that nothing reads would hold the run
  // forever.
  const int fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (through_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ENXIO) throw FileFailure(kCannotCreate, path_, "is a FIFO that nothing reads (start its reader first)");
    throw FileFailure(kCannotCreate, path_, "cannot create: " + Cause(errno));
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !(S_ISCHR(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
    close(fd);  // nothing written to it yet
    throw FileFailure(kCannotCreate, path_, "changed while it was opened; try again");
  }
  // A terminal named, as /dev/tty or a link to one, is no more written on
  // than standard output on one: every kind is binary.
  if (isatty(fd) == 1) {
    close(fd);  // nothing written to it yet
    throw FileFailure(kCannotCreate, path_,
                      "is a terminal, and what is written is not text: name a file to write, or give - and pipe it into "
                      "another program");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  direct_ = true;
}

OutputFile::~OutputFile() {
  // Still open only on the way out of a failure that is being reported: the
  // output is given up on then, and the temporary file removed.
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  position_ += bytes.size();
  if (buffer_.size() >= (1u << 20)) Flush();
}

void OutputFile::Seek(std::uint64_t offset) {
  if (direct_) Sink::Seek(offset);
  Flush();
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
  }
  position_ = offset;
}

std::size_t OutputFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (direct_) return Sink::ReadAt(offset, out);
  Flush();
  for (;;) {
    const ssize_t n = pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw FileFailure(kIoError, path_, "cannot read it again: " + Cause(errno));
  }
}

void OutputFile::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  size_ = std::max(size_, position_);
}

void OutputFile::Commit() {
  Flush();
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
    return;
  }
  if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
  if (replace_) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw FileFailure(kCannotCreate, path_, "cannot put in place: " + Cause(errno));
    }
  } else if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    // A file that appeared meanwhile is not replaced either. Where the file
    // system cannot rename so, a hard link does the same.
    if (errno != EINVAL && errno != ENOSYS) {
      throw FileFailure(kCannotCreate, path_,
                        errno == EEXIST ? "already exists (--force replaces it)" : "cannot put in place: " + Cause(errno));
    }
    if (link(temporary_.c_str(), path_.c_str()) != 0) {
      throw FileFailure(kCannotCreate, path_,
                        errno == EEXIST ? "already exists (--force replaces it)" : "cannot put in place: " + Cause(errno));
    }
    // The output is in place; a link left over is removed by a later run's
    // clean-up of stale temporaries.
    unlink(temporary_.c_str());
  }
  temporary_.clear();
  cleanup_.reset();
}

// The label names a file as it was given: shown with no control in it.
Progress::Progress(std::string label, bool quiet)
    : label_(Printable(label)), terminal_(!quiet && isatty(STDERR_FILENO) == 1) {
  start_ns_ = NowNs();
}

Progress::~Progress() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_bar_shown = 0;
  }
}

namespace {

// The terminal's width as it tells it, else as COLUMNS says, else 80.
int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = std::strtol(columns, &end, 10);
    if (end != columns && *end == '\0' && n > 0 && n <= 10000) return static_cast<int>(n);
  }
  return 80;
}

// How many columns a UTF-8 text takes, one for each character (the names
// of files are seldom wider).
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The last `keep` characters of a UTF-8 text.
std::string LastCharacters(const std::string& text, std::size_t keep) {
  std::size_t at = text.size(), kept = 0;
  while (at > 0 && kept < keep) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++kept;
  }
  return text.substr(at);
}

}  // namespace

std::string Progress::Line(const std::string& label, double fraction, int columns) {
  // Writing into the last column leaves some terminals about to wrap, so
  // the line stops one short of it.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  const double f = std::clamp(fraction, 0.0, 1.0);
  char text[8];
  std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(f * 100));
  const std::string percent = text;
  constexpr std::size_t kWidest = 30, kNarrowest = 10, kLeastLabel = 8;
  const std::size_t fixed = 4 + percent.size();  // " [", "] " and the figure
  const std::size_t label_columns = Columns(label);
  std::string shown = label;
  std::size_t bar = kWidest;
  if (label_columns + fixed + kWidest > room) {
    if (label_columns + fixed + kNarrowest <= room) {
      bar = room - label_columns - fixed;
    } else if (room >= fixed + kNarrowest + 3 + kLeastLabel) {
      bar = kNarrowest;
      shown = "..." + LastCharacters(label, room - fixed - kNarrowest - 3);
    } else {
      // Too narrow for a bar beside a label worth reading: the figure alone.
      return percent.size() <= room ? percent : "";
    }
  }
  const std::size_t filled = static_cast<std::size_t>(f * static_cast<double>(bar));
  return shown + " [" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + percent;
}

void Progress::Update(double fraction) {
  if (!terminal_) return;
  const std::int64_t now = NowNs();
  if (now - start_ns_ < 1'000'000'000 || now - last_ns_ < 100'000'000) return;
  last_ns_ = now;
  // Asked each time: the terminal may be resized while the work goes on.
  const std::string line = Line(label_, fraction, TerminalColumns());
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
  g_bar_shown = 1;
}

}  // namespace vulqa::convert

#include "convert/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "convert/failure.h"

namespace vulqa::convert {

namespace {

std::string Cause(int error) { return std::strerror(error); }

// --- interrupt cleanup: fixed slots the handler can read without locks ---

constexpr int kSlots = 8;
struct Slot {
  char path[4096];
  volatile std::sig_atomic_t kind;  // 0 free, 1 file, 2 folder
};
Slot g_slots[kSlots];
volatile std::sig_atomic_t g_bar_shown = 0;

extern "C" void OnInterrupt(int signal_number) {
  for (int i = kSlots - 1; i >= 0; --i) {
    if (g_slots[i].kind == 1) unlink(g_slots[i].path);
    if (g_slots[i].kind == 2) rmdir(g_slots[i].path);
  }
  if (g_bar_shown) {
    const char clear[] = "\r\033[K";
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
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

InterruptCleanup::InterruptCleanup(const std::string& path, bool folder) {
  if (path.size() >= sizeof g_slots[0].path) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].kind != 0) continue;
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_slots[i].kind = folder ? 2 : 1;
    slot_ = i;
    return;
  }
}

InterruptCleanup::~InterruptCleanup() {
  if (slot_ >= 0) g_slots[slot_].kind = 0;
}

std::vector<std::uint8_t> ReadInput(const std::string& path, std::size_t limit, std::uint64_t& size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw FileFailure(kNoInput, path, Cause(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) throw FileFailure(kNoInput, path, Cause(errno));
  if (S_ISDIR(info.st_mode)) throw FileFailure(kNoInput, path, "is a folder");
  if (!S_ISREG(info.st_mode)) throw FileFailure(kNoInput, path, "not a regular file");
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  size = static_cast<std::uint64_t>(info.st_size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileFailure(kIoError, path, "cannot read: " + Cause(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);  // a file that shrank while we read is what we found
  return bytes;
}

OutputFile::OutputFile(const std::string& path, bool replace) : path_(path), replace_(replace) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) throw FileFailure(kCannotCreate, path, "is a folder");
    if (!replace) throw FileFailure(kCannotCreate, path, "already exists (--force replaces it)");
    mode_ = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw FileFailure(kCannotCreate, path, "cannot create: " + Cause(errno));
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + "/." + base + ".part-XXXXXX";
  SignalsHeld held;
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw FileFailure(kCannotCreate, path, "cannot create: " + Cause(errno));
  fd_ = fd;
  temporary_ = pattern;
  cleanup_ = std::make_unique<InterruptCleanup>(temporary_, false);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  if (buffer_.size() >= (1u << 20)) Flush();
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
}

void OutputFile::Commit() {
  Flush();
  if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw FileFailure(kIoError, path_, "cannot write: " + Cause(errno));
  if (replace_) {
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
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
    unlink(temporary_.c_str());
  }
  temporary_.clear();
  cleanup_.reset();
}

Progress::Progress(std::string label) : label_(std::move(label)), terminal_(isatty(STDERR_FILENO) == 1) {
  start_ns_ = NowNs();
}

Progress::~Progress() {
  if (shown_) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    g_bar_shown = 0;
  }
}

void Progress::Update(double fraction) {
  if (!terminal_) return;
  const std::int64_t now = NowNs();
  if (now - start_ns_ < 1'000'000'000 || now - last_ns_ < 100'000'000) return;
  last_ns_ = now;
  constexpr int kWidth = 30;
  const double f = std::clamp(fraction, 0.0, 1.0);
  const int filled = static_cast<int>(f * kWidth);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), static_cast<int>(f * 100));
  std::fflush(stderr);
  shown_ = true;
  g_bar_shown = 1;
}

}  // namespace vulqa::convert

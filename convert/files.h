// The tool's files: inputs read whole with clear errors, outputs written to a
// temporary file beside the target and renamed into place only when complete,
// and whatever is half-made removed if the run is interrupted.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vulqa::convert {

// The first `limit` bytes of a regular file; `size` gets its whole size.
// Missing or unopenable: kNoInput; a read error: kIoError.
std::vector<std::uint8_t> ReadInput(const std::string& path, std::size_t limit, std::uint64_t& size);

// SIGINT, SIGTERM and SIGHUP remove the files and folders registered here,
// then end the process by the signal as usual.
void InstallInterruptCleanup();
// Holds off those signals while it lives, so that a file is never made
// without being registered for removal.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

class InterruptCleanup {
 public:
  InterruptCleanup(const std::string& path, bool folder);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

 private:
  int slot_ = -1;
};

class OutputFile {
 public:
  // Refuses an existing `path` unless `replace`, and a folder always; makes
  // the temporary file. Failures: kCannotCreate.
  OutputFile(const std::string& path, bool replace);
  // Without Commit, the temporary file goes and `path` is as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes);
  // Everything to disk, then into place. Failures: kIoError.
  void Commit();
  const std::string& Path() const { return path_; }
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  void Flush();

  std::string path_;
  std::string temporary_;
  bool replace_ = false;
  int fd_ = -1;
  unsigned mode_ = 0644;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<InterruptCleanup> cleanup_;
};

// A bar on standard error, shown only on a terminal and only once the work
// has taken longer than a second.
class Progress {
 public:
  explicit Progress(std::string label);
  ~Progress();
  void Update(double fraction);

 private:
  std::string label_;
  bool terminal_ = false;
  bool shown_ = false;
  std::int64_t start_ns_ = 0, last_ns_ = 0;
};

}  // namespace vulqa::convert

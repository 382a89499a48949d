// The tool's files: inputs read whole with clear errors, outputs written to a
// temporary file beside the target and renamed into place only when complete
// (a device or a FIFO written into directly), and whatever is half-made
// removed if the run is interrupted.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "convert/codecs.h"

namespace vulqa::convert {

// An input file, read as far as its reader goes and no further: the size the
// system reports is only a hint (/proc files say 0, sparse files say more
// than anyone wrote). Missing, unopenable, a folder or not a regular file:
// kNoInput.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  long Read(std::uint8_t* out, std::size_t size) override;
  std::string ReadError() const override { return error_; }
  // The size fstat reported when the file was opened.
  std::uint64_t ReportedSize() const { return reported_size_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t reported_size_ = 0;
  std::string error_;
};

// Up to `limit` bytes of the file, fewer only at its end. A read error: kIoError.
std::vector<std::uint8_t> ReadUpTo(InputFile& file, std::size_t limit);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the files registered here, then end the process by the signal as usual. SIGXFSZ is
// ignored, so that a file-size limit is a write error like any other.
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
  explicit InterruptCleanup(const std::string& path);
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;

 private:
  int slot_ = -1;
};

class OutputFile {
 public:
  // Refuses an existing `path` unless `replace`, and a folder always; refuses
  // an output of about `estimate` bytes that its file system has no room
  // for; removes temporary files of earlier runs onto the same output that
  // were left behind (a run ended by SIGKILL or a crash); makes the
  // temporary file. With `replace`, a symbolic link is written through: the
  // file it names is replaced and the link stays; a character device or a
  // FIFO (named, or where the links lead) is written into directly, unless
  // `file_only`, and a FIFO only while something reads it. Other kinds of
  // file are refused. Failures: kCannotCreate.
  OutputFile(const std::string& path, bool replace, std::uint64_t estimate, bool file_only = false);
  // Without Commit, the temporary file goes and `path` is as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes);
  // Everything to disk, then into place. Failures: kIoError.
  void Commit();
  const std::string& Path() const { return path_; }
  // Empty when the output is written into directly.
  const std::string& TemporaryPath() const { return temporary_; }

  // The start of the hidden temporary name beside `base` (a name without
  // folder), at most `name_max` - 6 bytes long so that the name fits
  // whenever `base` does: ".BASE.part-", or with a long base its first
  // bytes and "~.part-".
  static std::string TemporaryPrefix(const std::string& base, std::size_t name_max);

 private:
  void Flush();
  void OpenDirect(bool file_only);

  std::string path_;       // as given, for messages
  std::string target_;     // the file replaced: path_, or where its symbolic links lead
  std::string temporary_;
  bool replace_ = false;
  bool direct_ = false;  // a device or FIFO, written into with no temporary file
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

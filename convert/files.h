// The tool's files: inputs read whole with clear errors, outputs written to a
// temporary file beside the target and renamed into place only when complete
// (a device or a FIFO written into directly), and whatever is half-made
// removed if the run is interrupted.
#pragma once

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "convert/codecs.h"
#include "convert/sink.h"

namespace vulqa::convert {

// The name that stands for standard input or standard output, as for cwebp,
// ImageMagick and most tools, and what messages call them.
inline constexpr char kStandardStream[] = "-";
inline constexpr char kStandardInputName[] = "standard input";
inline constexpr char kStandardOutputName[] = "standard output";

// An input file, read as far as its reader goes and no further: the size the
// system reports is only a hint (/proc files say 0, sparse files say more
// than anyone wrote). Missing, unopenable, a folder or not a regular file:
// kNoInput. "-" is standard input, whatever it is but a terminal.
class InputFile final : public ByteSource {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  long Read(std::uint8_t* out, std::size_t size) override;
  std::string ReadError() const override { return error_; }
  // Before any Read: up to `size` bytes from the start, fewer only at the
  // end, given again by the Reads that follow (the signature that tells
  // standard input's kind).
  std::span<const std::uint8_t> Peek(std::size_t size);
  // The size fstat reported when the file was opened.
  std::uint64_t ReportedSize() const { return reported_size_; }
  // The name for messages: the path, or "standard input".
  const std::string& Path() const { return path_; }
  bool Standard() const { return standard_; }

 private:
  long ReadFile(std::uint8_t* out, std::size_t size);

  std::string path_;
  bool standard_ = false;
  std::vector<std::uint8_t> head_;  // peeked, not yet read
  std::size_t head_at_ = 0;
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

// What OutputFile refuses whatever is written: a folder at `path` (or
// through its links), and anything at all there unless `replace`. Asked
// before the input is read, so that it is said at once. Failures:
// kCannotCreate.
void RefuseTakenOutput(const std::string& path, bool replace);

// "-" is standard output, written into directly; its terminal is the
// caller's to refuse.
class OutputFile final : public Sink {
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

  // A temporary file can be gone back into; a device, a FIFO or standard output cannot.
  void Write(std::span<const std::uint8_t> bytes) override;
  bool Seekable() const override { return !direct_; }
  void Seek(std::uint64_t offset) override;
  std::uint64_t Position() const override { return position_; }
  std::uint64_t Size() const override { return std::max(size_, position_); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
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
  // `through_links`: the links to it followed by open(), as /proc's must be.
  void OpenDirect(bool file_only, bool through_links);
  void OpenStandardOutput(bool file_only);

  std::string path_;       // as given, for messages
  std::string target_;     // the file replaced: path_, or where its symbolic links lead
  std::string temporary_;
  bool replace_ = false;
  bool direct_ = false;  // a device or FIFO, written into with no temporary file
  int fd_ = -1;
  unsigned mode_ = 0644;
  std::vector<std::uint8_t> buffer_;  // written after what the file holds, at position_ - its size
  std::uint64_t position_ = 0, size_ = 0;
  std::unique_ptr<InterruptCleanup> cleanup_;
};

// A bar on standard error, shown only on a terminal, not when `quiet`, and
// only once the work has taken longer than a second; as wide as the
// terminal allows (its size as the terminal tells it, else COLUMNS).
class Progress {
 public:
  explicit Progress(std::string label, bool quiet = false);
  ~Progress();
  void Update(double fraction);

  // The bar's line for `fraction` done in a terminal `columns` wide: "LABEL
  // [###...] NN%" in fewer columns than that, so that it never wraps onto a
  // new line; the label shortened from its start when it does not fit.
  static std::string Line(const std::string& label, double fraction, int columns);

 private:
  std::string label_;
  bool terminal_ = false;
  bool shown_ = false;
  std::int64_t start_ns_ = 0, last_ns_ = 0;
};

}  // namespace vulqa::convert

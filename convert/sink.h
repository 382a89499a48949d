// What every writer of the converter is handed: what to make, and where its
// bytes go. One signature for all of them, so that the table of kinds
// (convert/kinds.cpp) holds each writer as a plain function.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosts/clock.h"
#include "convert/picture.h"

namespace vulqa::convert {

// Where a writer's bytes go, in the order written. A file can also be gone
// back into and read again (the MP4 muxer puts its index at the front once
// everything else is written); standard output, a FIFO or a device cannot,
// and a kind whose writer needs that is refused for them before it starts.
class Sink {
 public:
  virtual ~Sink() = default;
  // At the position: the end, unless Seek moved it.
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual bool Seekable() const { return false; }
  // For a Seekable sink only (others throw): where the next Write goes, the
  // bytes so far, and up to out.size() of them from `offset` (fewer at the end).
  virtual void Seek(std::uint64_t offset);
  virtual std::uint64_t Position() const;
  virtual std::uint64_t Size() const;
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);
};

// The bytes kept in memory: for tests, and for writers that make a file twice.
class MemorySink final : public Sink {
 public:
  void Write(std::span<const std::uint8_t> bytes) override;
  bool Seekable() const override { return true; }
  void Seek(std::uint64_t offset) override { position_ = offset; }
  std::uint64_t Position() const override { return position_; }
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Only how many bytes pass: a size measured without keeping them.
class CountingSink final : public Sink {
 public:
  void Write(std::span<const std::uint8_t> bytes) override { count_ += bytes.size(); }
  std::uint64_t Count() const { return count_; }

 private:
  std::uint64_t count_ = 0;
};

using Warn = std::function<void(const std::string&)>;

// What to make from the picture: the recording's frames (one every 20 ms) at
// width x height, or, for an image, its size and, with `at`, the moment of
// the cycling it shows. `warn` hears what the user should know about the
// output and what its writer did to it.
struct WriteRequest {
  const Picture& picture;
  std::size_t frames = 0;
  int width = 0, height = 0;
  std::optional<Clock::Duration> at = {};
  std::string name = {};  // the input, for warnings about the picture
  Warn warn = [](const std::string&) {};
};

// How far a writer has come, from 0 to 1, for the progress bar.
using ProgressFn = std::function<void(double)>;

}  // namespace vulqa::convert

/*
 * Supplies the throwing defaults for sinks that cannot seek, and the in-memory sink that can.
 * Writing moves the position; ReadAt takes its own offset and leaves the position alone.
 */
#include "convert/sink.h"

#include <algorithm>
#include <cstring>

#include "convert/failure.h"

namespace vulqa::convert {

namespace {

Failure NotSeekable() { return Failure(kIoError, "this output cannot be gone back into"); }

}  // namespace

void Sink::Seek(std::uint64_t) { throw NotSeekable(); }
std::uint64_t Sink::Position() const { throw NotSeekable(); }
std::uint64_t Sink::Size() const { throw NotSeekable(); }
std::size_t Sink::ReadAt(std::uint64_t, std::span<std::uint8_t>) { throw NotSeekable(); }

void MemorySink::Write(std::span<const std::uint8_t> bytes) {
  // Grows only when the write passes the end: with 10 bytes held and the position at 8, 4 bytes
  // overwrite two and extend to 12. A gap left by seeking past the end is filled with zeros.
  if (position_ + bytes.size() > bytes_.size()) bytes_.resize(position_ + bytes.size());
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ += bytes.size();
}

std::size_t MemorySink::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Also keeps the subtraction below from wrapping round.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

}  // namespace vulqa::convert

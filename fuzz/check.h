// What every fuzz target does when a property fails: say which, and abort, so
// that libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace vulqa::fuzz {

[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}
// With a message that is only made when the property fails.
template <typename Message>
  requires std::is_invocable_r_v<std::string, Message>
void Check(bool holds, Message&& what) {
  if (!holds) Fail(what());
}

// Takes the fuzz input apart from the front: small numbers first, the rest as bytes.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Left() const { return size_ - at_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  // A number from 0 to `most`, from as many bytes as it needs.
  int Upto(int most) {
    const unsigned value = most < 256 ? Byte() : Word();
    return static_cast<int>(value % (static_cast<unsigned>(most) + 1));
  }
  // Up to `most` bytes, fewer where the input runs out.
  std::string Bytes(std::size_t most) {
    const std::size_t n = most < Left() ? most : Left();
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  std::string Rest() { return Bytes(Left()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace vulqa::fuzz

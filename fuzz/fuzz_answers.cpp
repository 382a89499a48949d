// The terminal's answers read as the host reads them: any bytes at all (not
// only the shapes of answer fuzz_query's model terminal sends), cut into
// reads anywhere, the reads of one run a pause apart or not.
//
// Properties: the keys given back are the bytes read with some taken out,
// in their order, never a byte added or moved; read at one moment, the keys
// and what the answers told do not depend on where the reads were cut; after
// Flush nothing is held back; a cell size told is one a font can have, or
// none; bytes without Esc and without bytes from 80h up are all keys.
//
// Uses: hosts/terminal/query.h (TerminalAnswers), hosts/terminal/picture.h (PlausibleCell).
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/query.h"

namespace vulqa::fuzz {
namespace {

using Time = TerminalAnswers::Time;

struct Told {
  std::string keys;
  bool attributes = false, kitty = false, sixel = false;
  int registers = 0, cell_width = 0, cell_height = 0;
  bool operator==(const Told&) const = default;
};

// The bytes in reads of the lengths `cuts` gives (the last read takes the
// rest), each `gaps` milliseconds after the one before.
Told Read(const std::string& bytes, const std::string& cuts, const std::string& gaps) {
  TerminalAnswers answers;
  Told told;
  Time now{};
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::size_t length = k < cuts.size() ? static_cast<unsigned char>(cuts[k]) % 33 : bytes.size() - at;
    if (k < gaps.size()) now += std::chrono::milliseconds(static_cast<unsigned char>(gaps[k]));
    answers.Feed(std::string_view(bytes).substr(at, length), now, told.keys);
    at += std::min(length, bytes.size() - at);
  }
  answers.Flush(told.keys);
  Check(!answers.Holding(), "the answers hold bytes after Flush");
  told.attributes = answers.DeviceAttributesSeen();
  told.kitty = answers.Kitty();
  told.sixel = answers.Sixel();
  told.registers = answers.Registers();
  told.cell_width = answers.CellWidth();
  told.cell_height = answers.CellHeight();
  return told;
}

// Whether `part` is `whole` with some bytes taken out, the rest in order.
bool Subsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  Input input(data, size);
  // Eight read lengths, eight pauses before them, then the bytes.
  const std::string cuts = input.Bytes(8);
  const std::string gaps = input.Bytes(8);
  const std::string bytes = input.Rest();

  const Told whole = Read(bytes, "", "");
  const Told cut = Read(bytes, cuts, "");
  Check(cut == whole, "the keys or the answers depend on where the reads were cut");
  Check(Subsequence(whole.keys, bytes), "a key byte that was not read, or out of order");
  const Told paused = Read(bytes, cuts, gaps);
  Check(Subsequence(paused.keys, bytes), "a key byte that was not read, or out of order, with pauses");

  for (const Told& told : {whole, paused}) {
    Check((told.cell_width == 0 && told.cell_height == 0) || PlausibleCell(told.cell_width, told.cell_height),
          [&] { return "a cell of " + std::to_string(told.cell_width) + " x " + std::to_string(told.cell_height); });
  }
  const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c != '\x1b' && (c & 0x80) == 0; });
  if (plain) Check(whole.keys == bytes && paused.keys == bytes, "bytes without Esc or C1 are not all keys");
  return 0;
}

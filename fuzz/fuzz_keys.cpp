// The key decoder: terminal or pipe bytes, cut into reads anywhere.
//
// Properties: the keys do not depend on where the reads were cut; every 03h
// is one break key and nothing else is; no byte gives more than one key;
// no key but the break key has the zero word (the program reads that word as
// the break key's); after Flush nothing is held back; plain printable ASCII
// without Esc is one key per byte, itself.
//
// Uses: hosts/terminal/key_decoder.h (KeyDecoder), machine/keyboard.h (CharacterKey).
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "hosts/terminal/key_decoder.h"
#include "machine/keyboard.h"

namespace vulqa::fuzz {
namespace {

using Events = std::vector<KeyEvent>;

Events DecodeWhole(const std::string& bytes) {
  KeyDecoder decoder;
  Events events;
  decoder.Feed(bytes, events);
  decoder.Flush(events);
  Check(!decoder.Holding(), "the decoder holds bytes after Flush");
  return events;
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  Input input(data, size);
  // The first bytes say where the reads are cut, the rest are the keys.
  const std::string cuts = input.Bytes(8);
  const std::string bytes = input.Rest();

  const Events whole = DecodeWhole(bytes);

  KeyDecoder decoder;
  Events split;
  std::size_t at = 0;
  for (std::size_t k = 0; at < bytes.size(); ++k) {
    const std::size_t length = k < cuts.size() ? static_cast<unsigned char>(cuts[k]) % 17 : bytes.size() - at;
    decoder.Feed(std::string_view(bytes).substr(at, length), split);
    at += std::min(length, bytes.size() - at);
  }
  decoder.Flush(split);
  Check(split == whole, "the keys depend on where the reads were cut");

  const auto breaks = std::count_if(whole.begin(), whole.end(), [](const auto& e) { return e.is_break; });
  Check(breaks == std::count(bytes.begin(), bytes.end(), '\x03'), "not one break key per 03h");
  Check(whole.size() <= bytes.size(), "more keys than bytes");
  for (const KeyEvent& e : whole) {
    Check(e.is_break ? e.word == 0 : e.word != 0, "a key with the break key's zero word, or a break with another");
  }

  const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (plain) {
    Check(whole.size() == bytes.size(), "plain ASCII is not one key per byte");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      Check(whole[i].word == CharacterKey(static_cast<std::uint8_t>(bytes[i])), "plain ASCII is not itself");
    }
  }
  return 0;
}

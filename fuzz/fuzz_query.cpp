// The start-up query's answers among the user's keys: a model terminal
// answers (every shape of answer, whole or cut off anywhere, 7-bit and 8-bit,
// some longer than any answer asked for, each in pieces read at moments a
// few milliseconds apart) while keys are typed between its answers (letters,
// UTF-8, cursor and function keys, Alt, a lone Esc), and the host looks at
// random moments whether a sequence held back has had its time.
//
// Property: the keys given back are the bytes typed, each once and in order,
// and nothing else; the device attributes and kitty's OK count when they came
// whole.
//
// What the model keeps to, as any terminal and person do: an answer is written
// at once (its pieces never 50 ms apart, 500 ms in all), a cut-off answer is
// followed by a pause, and so is a key that cannot be told from the start of
// an answer without one (Esc alone, Alt with [ ] P _ ^ X). Keys are UTF-8.
// Answers that are key sequences themselves (a cursor position report) are
// not asked for and not sent.
//
// Uses: hosts/terminal/query.h (TerminalAnswers).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "hosts/terminal/query.h"

namespace vulqa::fuzz {
namespace {

struct Answer {
  std::string_view bytes;
  bool attributes = false;
  int kitty = -1;  // kitty's verdict: 1 OK, 0 an error, -1 no kitty answer
};

const std::string kLongDcs = "\x1bP" + std::string(600, 'q') + "\x1b\\";

const Answer kAnswers[] = {
    {"\x1b_Gi=31;OK\x1b\\", false, 1},
    {"\x1b_Gi=31;OK\a", false, 1},
    {"\x1b_Gi=31;ENOENT:no such image\x1b\\", false, 0},
    {"\x1b[6;16;8t"},
    {"\x1b[6;30000000;30000000t"},
    {"\x1b[?1;0;256S"},
    {"\x1b[?1;3;0S"},
    {"\x1b[?62;4;22c", true},
    {"\x1b[?4c", true},
    {"\x9b?63;4c", true},
    {"\x1b[>41;390;0c"},
    {"\x1b[?2026;2$y"},
    {"\x1bP>|xterm(390)\x1b\\"},
    {"\x90" "1$r0m\x9c"},
    {"\x1b]11;rgb:0000/0000/0000\a"},
    {"\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
    {"\x9d" "11;rgb:1/2/3\a"},
    {"\x1b^private\x1b\\"},
    {"\x1bXstart of string\x1b\\"},
    {kLongDcs},
};

struct Key {
  std::string_view bytes;
  bool pause_after = false;  // cannot be told from an answer's start without a pause
};

const Key kKeys[] = {
    {"a"}, {"Z"}, {"5"}, {" "}, {"\r"}, {"\t"}, {"\x7f"}, {"\x01"}, {"\x03"}, {"#"}, {"["}, {"\\"},
    {"\xc3\xa9"}, {"\xc4\x9b"}, {"\xc5\x90"}, {"\xc7\x9d"}, {"\xe2\x82\xac"}, {"\xf0\x9f\x98\x80"},
    {"\x1b[A"}, {"\x1b[1;5C"}, {"\x1b[15~"}, {"\x1b[3~"}, {"\x1bOP"}, {"\x1b[[A"}, {"\x1b[Z"},
    {"\x1bx"}, {"\x1b" "1"}, {"\x1bO"},
    {"\x1b", true}, {"\x1b[", true}, {"\x1b]", true}, {"\x1bP", true}, {"\x1b_", true}, {"\x1b^", true},
    {"\x1bX", true},
};

template <typename T, std::size_t N>
constexpr std::size_t Count(const T (&)[N]) {
  return N;
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa;
  using namespace vulqa::fuzz;
  using std::chrono::milliseconds;
  constexpr int kPause = static_cast<int>(TerminalAnswers::kPause.count());
  constexpr int kWhole = static_cast<int>(TerminalAnswers::kWhole.count());
  Input input(data, size);
  TerminalAnswers answers;
  const TerminalAnswers::Time start{};
  std::string typed, keys;
  bool attributes = false, kitty = false;
  int now = 0;             // milliseconds
  int last = 0;            // when the last bytes came
  bool pause_due = false;  // the next bytes may come only after a pause

  // Bytes written at `at`, read in pieces cut anywhere.
  const auto read = [&](std::string_view bytes, int at) {
    while (!bytes.empty()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), 1 + input.Byte() % 40);
      answers.Feed(bytes.substr(0, n), start + milliseconds(at), keys);
      bytes.remove_prefix(n);
    }
    last = at;
  };
  const auto next_moment = [&] {
    now += input.Byte() % 160;
    if (pause_due && now - last < kPause) now = last + kPause + input.Byte() % 40;
    pause_due = false;
  };

  while (input.Left() > 0) {
    switch (input.Byte() % 4) {
      case 0: {  // a key, or a few typed at once
        next_moment();
        const int count = 1 + input.Byte() % 3;
        std::string at_once;
        for (int k = 0; k < count && !pause_due; ++k) {
          const Key& key = kKeys[input.Byte() % Count(kKeys)];
          at_once += key.bytes;
          pause_due = key.pause_after;
        }
        typed += at_once;
        read(at_once, now);
        break;
      }
      case 1: {  // an answer, whole or cut off, in pieces a few milliseconds apart
        next_moment();
        const Answer& answer = kAnswers[input.Byte() % Count(kAnswers)];
        std::string_view bytes = answer.bytes;
        const bool eight_bit = static_cast<unsigned char>(bytes[0]) >= 0x80;
        // Cut off: at least what tells an answer from a key (Esc and two bytes).
        const bool cut = input.Byte() % 3 == 0;
        if (cut) {
          const std::size_t shortest = eight_bit ? 1 : 3;
          bytes = bytes.substr(0, shortest + input.Word() % (bytes.size() - shortest));
        } else {
          attributes = attributes || answer.attributes;
          if (answer.kitty >= 0) kitty = answer.kitty == 1;
        }
        int at = now;
        while (!bytes.empty()) {
          const std::size_t n = std::min<std::size_t>(bytes.size(), 1 + input.Word() % 700);
          read(bytes.substr(0, n), at);
          bytes.remove_prefix(n);
          const int gap = input.Byte() % kPause;
          if (at + gap - now < kWhole) at += gap;
        }
        now = at;
        pause_due = cut;
        break;
      }
      case 2:  // the host looks, later: a sequence held back may have had its time
        now += input.Byte() % 200;
        answers.Expire(start + milliseconds(now), keys);
        break;
      case 3:  // a while with nothing
        now += input.Byte() * 4;
        break;
    }
  }
  answers.Expire(start + milliseconds(now + kWhole), keys);
  Check(!answers.Holding(), "a sequence is still held back long after its last byte");
  answers.Flush(keys);
  Check(keys == typed, [&] {
    std::string both = "the keys are not those typed, once each and in order: typed";
    for (char c : typed) both += " " + std::to_string(static_cast<unsigned char>(c));
    both += ", given";
    for (char c : keys) both += " " + std::to_string(static_cast<unsigned char>(c));
    return both;
  });
  Check(answers.DeviceAttributesSeen() == attributes, "the device attributes came whole, and are not seen (or the other way)");
  Check(answers.Kitty() == kitty, "kitty's OK came whole, and is not seen (or the other way)");
  return 0;
}

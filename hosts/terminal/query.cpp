#include "hosts/terminal/query.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "hosts/write_all.h"

namespace vulqa {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::vector<int> Numbers(std::string_view parameters) {
  std::vector<int> numbers;
  while (true) {
    int value = 0;
    const std::size_t end = std::min(parameters.find(';'), parameters.size());
    std::from_chars(parameters.data(), parameters.data() + end, value);
    numbers.push_back(value);
    if (end == parameters.size()) break;
    parameters.remove_prefix(end + 1);
  }
  return numbers;
}

// The protocols' own questions, then what every query asks.
std::string QueryBytes(std::string_view questions) {
  std::string query(questions);
  query += "\x1b[16t";       // a cell's size in pixels
  query += "\x1b[?1;1;0S";   // the number of sixel colour registers
  query += "\x1b[c";         // Primary Device Attributes: the last answer
  return query;
}

}  // namespace

void TerminalAnswers::Feed(std::string_view bytes, Time now, std::string& keys) {
  // A pause since the last bytes, or an answer that takes too long: what is
  // held was cut off, and these bytes are read afresh.
  Expire(now, keys);
  now_ = now;
  for (char c : bytes) Byte(static_cast<unsigned char>(c), keys);
  last_ = now;
}

TerminalAnswers::Time TerminalAnswers::Deadline() const {
  if (!Holding()) return Time::max();
  return std::min(last_ + kPause, started_ + kWhole);
}

void TerminalAnswers::Expire(Time now, std::string& keys) {
  if (Holding() && now >= Deadline()) GiveUp(keys);
}

void TerminalAnswers::Flush(std::string& keys) { GiveUp(keys); }

void TerminalAnswers::Start(unsigned char c, State state, char kind, bool eight_bit) {
  state_ = state;
  kind_ = kind;
  eight_bit_ = eight_bit;
  string_escape_ = false;
  held_.assign(1, static_cast<char>(c));
  length_ = 1;
  started_ = now_;
}

void TerminalAnswers::Keep(unsigned char c) {
  if (held_.size() < kLongest) held_ += static_cast<char>(c);
  ++length_;
}

void TerminalAnswers::Done() {
  state_ = State::kGround;
  held_.clear();
  length_ = 0;
}

void TerminalAnswers::GiveUp(std::string& keys) {
  if (!Holding()) return;
  // Esc alone, or Esc and one byte, is what a key sends (Esc, Alt with a
  // key); anything longer is the start of an answer, and no key's.
  if (!eight_bit_ && length_ <= 2) keys += held_;
  Done();
}

void TerminalAnswers::Byte(unsigned char c, std::string& keys) {
  switch (state_) {
    case State::kGround:
      if (continuation_ > 0 && c >= 0x80 && c <= 0xBF) {
        // Inside a UTF-8 letter: a byte that is a C1 introducer elsewhere.
        --continuation_;
        keys += static_cast<char>(c);
        return;
      }
      continuation_ = 0;
      switch (c) {
        case 0x1B: return Start(c, State::kEscape, 0, false);
        case 0x9B: return Start(c, State::kCsi, '[', true);
        case 0x90: return Start(c, State::kString, 'P', true);
        case 0x9D: return Start(c, State::kString, ']', true);
        case 0x9E: return Start(c, State::kString, '^', true);
        case 0x9F: return Start(c, State::kString, '_', true);
        case 0x98: return Start(c, State::kString, 'X', true);
        default: break;
      }
      if (c >= 0xC2 && c <= 0xF4) continuation_ = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      keys += static_cast<char>(c);
      return;
    case State::kEscape:
      if (c == '[') {
        state_ = State::kCsi;
      } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
        state_ = State::kString;
      } else {
        // Esc and a key, or a second Esc that may begin an answer.
        keys += '\x1b';
        Done();
        return Byte(c, keys);
      }
      kind_ = static_cast<char>(c);
      return Keep(c);
    case State::kCsi:
      if (!eight_bit_ && length_ == 2 && c == '[') {
        state_ = State::kLinuxKey;  // the Linux console's F1..F5: Esc [ [ A..E
        return Keep(c);
      }
      if (c >= 0x20 && c <= 0x3F) return Keep(c);
      if (c >= 0x40 && c <= 0x7E) {
        Keep(c);
        return Answer("", keys);
      }
      // No control sequence holds this byte: it was cut off before it.
      GiveUp(keys);
      return Byte(c, keys);
    case State::kLinuxKey:
      if (c >= 0x40 && c <= 0x7E) {
        keys += held_;
        keys += static_cast<char>(c);
        return Done();
      }
      GiveUp(keys);
      return Byte(c, keys);
    case State::kString:
      if (string_escape_) {
        if (c == '\\') {
          Keep(c);
          return Answer("\x1b\\", keys);
        }
        // An Esc that ends no string begins the next sequence: the string
        // before it was cut off.
        Done();
        Start(0x1B, State::kEscape, 0, false);
        return Byte(c, keys);
      }
      if (c == 0x1B) {
        string_escape_ = true;
        return Keep(c);
      }
      Keep(c);
      if (c == 0x07) return Answer("\x07", keys);
      if (c == 0x9C && eight_bit_) return Answer("\x9c", keys);
      return;
  }
}

void TerminalAnswers::Answer(std::string_view terminator, std::string& keys) {
  const std::string sequence = held_;
  const bool whole = length_ == held_.size();
  const bool eight_bit = eight_bit_;
  const char kind = kind_;
  Done();
  if (!whole) return;  // too long to be any answer asked for
  const std::size_t introducer = eight_bit ? 1 : 2;
  if (kind != '[') {
    // kitty's answer to the graphics query: "Gi=31;OK", or an error.
    const std::string_view body =
        std::string_view(sequence).substr(introducer, sequence.size() - introducer - terminator.size());
    if (kind == '_' && StartsWith(body, "Gi=31;")) kitty_ = body == "Gi=31;OK";
    return;
  }
  const std::string_view body = std::string_view(sequence).substr(introducer, sequence.size() - introducer - 1);
  const char final = sequence.back();
  if (!eight_bit && body.find_first_not_of("0123456789;") == std::string_view::npos &&
      std::string_view("ABCDFHPQRSZ~").find(final) != std::string_view::npos) {
    // A cursor or function key's sequence: keys.
    keys += sequence;
    return;
  }
  if (final == 'c' && StartsWith(body, "?")) {
    // Primary Device Attributes: the terminal's class, then its features (4: sixel).
    device_attributes_ = true;
    device_attributes_time_ = now_;
    const std::vector<int> attributes = Numbers(body.substr(1));
    for (std::size_t i = 1; i < attributes.size(); ++i) sixel_ = sixel_ || attributes[i] == 4;
    return;
  }
  if (final == 't' && StartsWith(body, "6;")) {
    const std::vector<int> size = Numbers(body);
    if (size.size() == 3 && PlausibleCell(size[2], size[1])) {
      cell_height_ = size[1];
      cell_width_ = size[2];
    }
    return;
  }
  if (final == 'S' && StartsWith(body, "?1;")) {
    const std::vector<int> answer = Numbers(body.substr(1));
    if (answer.size() == 3 && answer[1] == 0) registers_ = answer[2];
    return;
  }
  // Any other answer, or a key the PC keyboard does not have: dropped.
}

void AskTerminal(int in_fd, int out_fd, std::string_view questions, std::chrono::milliseconds limit,
                 TerminalAnswers& answers, std::string& keys) {
  WriteAll(out_fd, QueryBytes(questions));
  const auto end = std::chrono::steady_clock::now() + limit;
  char bytes[256];
  while (!answers.DeviceAttributesSeen()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in{in_fd, POLLIN, 0};
    const int ready = poll(&in, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (in.revents & POLLIN) == 0) break;
    const ssize_t n = read(in_fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answers.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), std::chrono::steady_clock::now(), keys);
  }
}

}  // namespace vulqa

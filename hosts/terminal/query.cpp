#include "hosts/terminal/query.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "hosts/write_all.h"

namespace vulqa {

namespace {

// An answer longer than this is none: the bytes go on as keys.
constexpr std::size_t kLongestAnswer = 512;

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

}  // namespace

std::optional<TerminalGraphics> GraphicsFromEnvironment(const EnvironmentLookup& lookup, std::string& error) {
  const auto value = [&](const char* name) -> std::string_view {
    const char* v = lookup(name);
    return v == nullptr ? std::string_view() : std::string_view(v);
  };
  const std::string_view chosen = value("VULQA_TERMINAL_GRAPHICS");
  if (!chosen.empty()) {
    if (chosen == "kitty") return TerminalGraphics::kKitty;
    if (chosen == "iterm2") return TerminalGraphics::kIterm2;
    if (chosen == "sixel") return TerminalGraphics::kSixel;
    if (chosen == "cells") return TerminalGraphics::kCells;
    error = "VULQA_TERMINAL_GRAPHICS must be kitty, iterm2, sixel or cells, not \"" + std::string(chosen) + "\"";
    return TerminalGraphics::kCells;
  }
  const std::string_view term = value("TERM"), program = value("TERM_PROGRAM");
  // Inside a multiplexer the outer terminal's variables are inherited but its
  // images do not get through; the console and dumb terminals have none.
  if (!value("TMUX").empty() || !value("STY").empty() || StartsWith(term, "screen") || StartsWith(term, "tmux") ||
      term == "linux" || term == "dumb" || program == "tmux") {
    return TerminalGraphics::kCells;
  }
  if (term == "xterm-kitty" || !value("KITTY_WINDOW_ID").empty() || program == "WezTerm" || program == "ghostty" ||
      term == "xterm-ghostty") {
    return TerminalGraphics::kKitty;
  }
  if (program == "iTerm.app") return TerminalGraphics::kIterm2;
  return std::nullopt;
}

std::string QueryBytes(bool kitty) {
  std::string query;
  // A 1 x 1 image kitty only checks and never keeps (a=q).
  if (kitty) query += "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  query += "\x1b[16t";       // a cell's size in pixels
  query += "\x1b[?1;1;0S";   // the number of sixel colour registers
  query += "\x1b[c";         // Primary Device Attributes: the last answer
  return query;
}

void TerminalAnswers::Feed(std::string_view bytes, std::string& keys) {
  for (char c : bytes) Byte(c, keys);
}

void TerminalAnswers::Flush(std::string& keys) {
  keys += held_;
  held_.clear();
}

void TerminalAnswers::Byte(char c, std::string& keys) {
  if (held_.empty()) {
    if (c == '\x1b') {
      held_ += c;
    } else {
      keys += c;
    }
    return;
  }
  if (held_.size() == 1) {
    if (c == '[' || c == '_') {
      held_ += c;
    } else {
      // Esc and another key (or a second Esc, which may start an answer).
      keys += held_;
      held_.clear();
      Byte(c, keys);
    }
    return;
  }
  held_ += c;
  if (held_[1] == '_') {
    // An application programming command ends with the string terminator.
    if (held_.size() >= 4 && held_[held_.size() - 2] == '\x1b' && c == '\\') {
      const std::string sequence = held_;
      held_.clear();
      Answer(sequence, keys);
    } else if (held_.size() > kLongestAnswer) {
      Flush(keys);
    }
    return;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x40 && byte <= 0x7E) {
    const std::string sequence = held_;
    held_.clear();
    Answer(sequence, keys);
  } else if (byte < 0x20 || byte > 0x7E || held_.size() > kLongestAnswer) {
    // No control sequence after all.
    const std::string bytes = held_;
    held_.clear();
    keys += bytes.substr(0, bytes.size() - 1);
    Byte(c, keys);
  }
}

void TerminalAnswers::Answer(std::string_view sequence, std::string& keys) {
  if (sequence[1] == '_') {
    // kitty's answer to the graphics query: "Gi=31;OK", or an error.
    const std::string_view body = sequence.substr(2, sequence.size() - 4);
    if (StartsWith(body, "Gi=31;")) kitty_ = body == "Gi=31;OK";
    return;
  }
  const std::string_view body = sequence.substr(2, sequence.size() - 3);
  const char final = sequence.back();
  if (final == 'c' && StartsWith(body, "?")) {
    device_attributes_ = true;
    const std::vector<int> attributes = Numbers(body.substr(1));
    for (std::size_t i = 1; i < attributes.size(); ++i) sixel_ = sixel_ || attributes[i] == 4;
    return;
  }
  if (final == 't' && StartsWith(body, "6;")) {
    const std::vector<int> size = Numbers(body);
    if (size.size() == 3) {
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
  // A key's sequence (a cursor or function key), not an answer.
  keys += sequence;
}

void AskTerminal(int in_fd, int out_fd, bool kitty, std::chrono::milliseconds limit, TerminalAnswers& answers,
                 std::string& keys) {
  WriteAll(out_fd, QueryBytes(kitty));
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
    answers.Feed(std::string_view(bytes, static_cast<std::size_t>(n)), keys);
  }
}

TerminalGraphics GraphicsFromAnswers(const TerminalAnswers& answers) {
  if (answers.Kitty()) return TerminalGraphics::kKitty;
  if (answers.Sixel() && (answers.Registers() == 0 || answers.Registers() >= 256)) return TerminalGraphics::kSixel;
  return TerminalGraphics::kCells;
}

}  // namespace vulqa

// What the terminal can show, found out before the picture appears: first
// from the environment, then, where that does not decide, from one query the
// terminal answers (the kitty graphics query, the cell size, the number of
// sixel colour registers, and Primary Device Attributes, which every
// terminal answers and so ends the wait). Bytes read meanwhile that are no
// answer are keys the user typed, kept in order.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/terminal/picture.h"

namespace vulqa {

using EnvironmentLookup = std::function<const char*(const char*)>;

// What the environment alone decides: VULQA_TERMINAL_GRAPHICS first (kitty,
// iterm2, sixel or cells; anything else is an error), then what terminals
// and multiplexers announce. Nothing when only the terminal can tell.
std::optional<TerminalGraphics> GraphicsFromEnvironment(const EnvironmentLookup& lookup, std::string& error);

// The bytes of the query. `kitty` includes the kitty graphics query.
std::string QueryBytes(bool kitty);

// Takes the terminal's answers out of the bytes it sends, and gives back the
// rest as keys.
class TerminalAnswers {
 public:
  // Appends to `keys` every byte that is no part of an answer; a sequence cut
  // short waits for more.
  void Feed(std::string_view bytes, std::string& keys);
  // No more bytes are coming: a sequence held back is keys after all.
  void Flush(std::string& keys);

  bool DeviceAttributesSeen() const { return device_attributes_; }
  bool Kitty() const { return kitty_; }
  bool Sixel() const { return sixel_; }
  // The number of sixel colour registers, 0 when not told.
  int Registers() const { return registers_; }
  // A cell's size in pixels, 0 when not told.
  int CellWidth() const { return cell_width_; }
  int CellHeight() const { return cell_height_; }

 private:
  void Byte(char c, std::string& keys);
  void Answer(std::string_view sequence, std::string& keys);

  std::string held_;
  bool device_attributes_ = false, kitty_ = false, sixel_ = false;
  int registers_ = 0, cell_width_ = 0, cell_height_ = 0;
};

// Writes the query to `out_fd` and reads the answers from `in_fd` until the
// device attributes arrive or `limit` has passed. The answers are in
// `answers`; keys read meanwhile are appended to `keys`.
void AskTerminal(int in_fd, int out_fd, bool kitty, std::chrono::milliseconds limit, TerminalAnswers& answers,
                 std::string& keys);

// The graphics a terminal gets from what it answered: kitty where the kitty
// query was answered OK, sixel where the device attributes include it and
// there are 256 colour registers (or the number was not told), else cells.
TerminalGraphics GraphicsFromAnswers(const TerminalAnswers& answers);

}  // namespace vulqa

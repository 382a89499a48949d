// What the terminal can show, where the environment does not tell it: one
// query the terminal answers (the protocols' own questions, the cell size,
// the number of sixel colour registers, and Primary Device Attributes, which
// every terminal answers and so ends the wait). Bytes read meanwhile that are
// no answer are keys the user typed, kept in order. Which protocol the
// answers make is decided in hosts/terminal/protocols.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "hosts/terminal/picture.h"

namespace vulqa {

// Takes the terminal's answers out of the bytes it sends, and gives back the
// rest as keys. Every well-formed control string is taken out: the answers
// to the query are read, any other (a DCS or OSC reply, an answer to some
// earlier program's question, 8-bit introducers too) is dropped; only the
// sequences of cursor and function keys go on as keys.
//
// A terminal writes each answer at once, so an answer is whole within
// kWhole of its first byte and never pauses for kPause inside: one that
// does was cut off. Its bytes are dropped (never keys, never given back to
// the shell), and what came after the pause is read afresh, keys and all;
// a lone Esc (or Esc and one byte: Alt with a key) is a key after all.
class TerminalAnswers {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kPause{50};
  static constexpr std::chrono::milliseconds kWhole{500};
  // At most this much of an answer is kept; a longer one is read to its end and dropped.
  static constexpr std::size_t kLongest = 512;

  // Appends to `keys` every byte read at `now` that is no part of an answer;
  // a sequence cut short waits for more, at most until Deadline().
  void Feed(std::string_view bytes, Time now, std::string& keys);
  // A sequence is held back, waiting for its end.
  bool Holding() const { return state_ != State::kGround; }
  // When the sequence held back counts as cut off if nothing more comes.
  Time Deadline() const;
  // At `now`, a sequence held back past its deadline is given up.
  void Expire(Time now, std::string& keys);
  // No more bytes are coming: a sequence held back is given up now.
  void Flush(std::string& keys);

  bool DeviceAttributesSeen() const { return device_attributes_; }
  // When the device attributes came; meaningful once seen.
  Time DeviceAttributesTime() const { return device_attributes_time_; }
  bool Kitty() const { return kitty_; }
  bool Sixel() const { return sixel_; }
  // The number of sixel colour registers, 0 when not told.
  int Registers() const { return registers_; }
  // A cell's size in pixels, 0 when not told or beyond what a font can be.
  int CellWidth() const { return cell_width_; }
  int CellHeight() const { return cell_height_; }

 private:
  enum class State { kGround, kEscape, kCsi, kLinuxKey, kString };

  void Byte(unsigned char c, std::string& keys);
  void Start(unsigned char c, State state, char kind, bool eight_bit);
  void Keep(unsigned char c);
  void GiveUp(std::string& keys);
  void Done();
  void Answer(std::string_view terminator, std::string& keys);

  State state_ = State::kGround;
  std::string held_;          // the sequence so far (at most kLongest bytes of it)
  std::size_t length_ = 0;    // its whole length
  char kind_ = 0;             // '[' CSI, ']' OSC, 'P' DCS, '_' APC, '^' PM, 'X' SOS
  bool eight_bit_ = false;    // begun by a C1 byte rather than Esc
  bool string_escape_ = false;  // a control string's last byte was Esc
  int continuation_ = 0;      // bytes still to come of a UTF-8 letter
  Time now_{}, started_{}, last_{};
  bool device_attributes_ = false, kitty_ = false, sixel_ = false;
  Time device_attributes_time_{};
  int registers_ = 0, cell_width_ = 0, cell_height_ = 0;
};

// Writes the query to `out_fd` (`questions`, the protocols' own, then what
// every query asks) and reads the answers from `in_fd` until the
// device attributes arrive or `limit` has passed (a sequence held back at
// the end waits in `answers` for more). The answers are in
// `answers`; keys read meanwhile are appended to `keys`.
void AskTerminal(int in_fd, int out_fd, std::string_view questions, std::chrono::milliseconds limit,
                 TerminalAnswers& answers, std::string& keys);

}  // namespace vulqa

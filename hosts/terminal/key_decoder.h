// What a terminal (or a pipe of its bytes) sends for the keys: the escape
// sequences of xterm and the Linux console, Alt as Esc and a key, UTF-8
// letters, decoded into the PC's key words. A terminal's knowledge, not the
// PC's: the machine knows the key words and UTF-8 letters (machine/keyboard.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/keyboard.h"

namespace vulqa {

// Decodes the byte stream of a terminal or pipe into key words: characters as
// themselves, the escape sequences of cursor and function keys as extended
// keys, UTF-8 letters as one key each (their code-page-437 character, or '?'),
// Ctrl-C (03h) as the break key. A sequence cut short by the end of the
// available bytes waits in the decoder until more arrive or Flush() says that
// none will (the short wait that tells a lone Esc from a sequence).
class KeyDecoder {
 public:
  // Decodes `bytes`; complete keys are appended to `out`.
  void Feed(std::string_view bytes, std::vector<KeyEvent>& out);
  // No more bytes are coming soon: what is held back is given as plain keys.
  void Flush(std::vector<KeyEvent>& out);
  bool Holding() const { return !held_.empty(); }

 private:
  // Where the bytes held so far stand.
  enum class State {
    kGround,    // nothing held
    kLetter,    // a UTF-8 letter
    kEscape,    // Esc
    kSs3,       // Esc O
    kCsi,       // Esc [ and parameters
    kLinuxKey,  // Esc [ [ (the Linux console's F1..F5)
  };

  void Byte(std::uint8_t byte, std::vector<KeyEvent>& out);
  void Ground(std::uint8_t byte, std::vector<KeyEvent>& out);
  void Letter(std::uint8_t byte, std::vector<KeyEvent>& out);
  void Escape(std::uint8_t byte, std::vector<KeyEvent>& out);
  void Ss3(std::uint8_t byte, std::vector<KeyEvent>& out);
  void Csi(std::uint8_t byte, std::vector<KeyEvent>& out);
  void LinuxKey(std::uint8_t byte, std::vector<KeyEvent>& out);
  void Hold(std::uint8_t byte, State state);
  // The held bytes are no key we know: given back, then `byte` afresh.
  void Restart(std::uint8_t byte, std::vector<KeyEvent>& out);
  void GiveUp(std::vector<KeyEvent>& out);
  void Finish(std::uint8_t final_byte, std::vector<KeyEvent>& out);

  std::vector<std::uint8_t> held_;  // an escape sequence or UTF-8 letter in progress
  State state_ = State::kGround;
  std::size_t utf8_length_ = 0;
};

}  // namespace vulqa

// The presenter as the libretro core runs it: a run of the program on picture
// bytes held in memory (the picture file's, handed over as "vulqa.v"), moved
// forward one video frame at a time by the front end's loop. It keeps the
// keys that came in, runs the machine for a frame's time, and says how the
// run ended; what the screen shows is read from its adapter after each frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/vga.h"

namespace vulqa {

// The VGA's refresh, which the core gives as its frame rate: each frame is
// a seventieth of a second of machine time.
inline constexpr int FramesPerSecond = 70;
// The program reads no more of its picture file than this.
inline constexpr std::size_t PictureBytesRead = 768 + 64000;

class Session {
 public:
  // Starts the program from the beginning on `picture` as its "vulqa.v".
  explicit Session(std::vector<std::uint8_t> picture);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A key for the program, taken at its next key wait or key test. Keys
  // after the end go nowhere.
  void Press(KeyEvent key);
  // One frame: the next seventieth of a second of machine time, or until the
  // program ends. A program waiting for a key spends no machine time.
  void RunFrame();

  // How the run ended: its exit status, none while it runs.
  std::optional<int> ExitStatus() const;
  const Vga& Adapter() const;

 private:
  struct Run;
  std::unique_ptr<Run> run_;
};

// One line for how a run ended, short enough for the 40 columns over the
// picture: "Ended with exit code 0", "Ended by the break key: exit code 255".
std::string EndingText(int exit_status);

}  // namespace vulqa

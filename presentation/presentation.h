// The presenter itself: it sets the picture mode, loads "vulqa.v", shows it,
// waits for a key, cycles the colours until another key is waiting, returns to
// text with the credit line and ends. It knows the emulated PC only through
// the services of the Machine. The routines that wait (for a key, or at a
// service that may end the program) are coroutines the machine runs; the
// others are plain calls.
#pragma once

#include <array>
#include <cstdint>

#include "machine/machine.h"

namespace vulqa {

inline constexpr char PictureFileName[] = "vulqa.v";
inline constexpr char CreditLine[] = "Compiled By QUARVELTIX For VULQA 95";
inline constexpr std::uint16_t PaletteBlockLength = 768;
inline constexpr std::uint16_t PixelBlockLength = 64000;
// The pause between two cycling steps, in counts of PauseCounter.
inline constexpr std::int16_t PauseLength = 900;

class Presentation {
 public:
  explicit Presentation(Machine& machine) : machine_(machine) {}

  // The whole program, from the mode set to Terminate: for Machine::Start.
  Routine RunPresentation();
  // The 256 colours of PaletteBlock into the colour table, from PaletteCursor on.
  void UploadPalette();
  // The pixel block from PictureFile into the frame buffer, in one piece.
  Routine ShowPicture();
  // Moves every colour down one entry per step until a key is waiting.
  Routine CycleColours();
  // One step of the cycling: entry StepIndex takes its upper neighbour's colour.
  void CycleStep();

  // The program-wide variables, all zero at start.
  std::array<std::uint8_t, PaletteBlockLength> PaletteBlock{};  // positions 1..768 are [0..767]
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  FileVar PictureFile{};
  std::int16_t StepIndex = 0;
  std::int16_t PaletteCursor = 0;
  std::int16_t PauseCounter = 0;

 private:
  void CopyEntry(std::int16_t source, std::int16_t destination);
  std::uint8_t& PaletteAt(std::int16_t position) { return PaletteBlock[static_cast<std::size_t>(position - 1)]; }

  Machine& machine_;
};

}  // namespace vulqa

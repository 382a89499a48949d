#include "presentation/presentation.h"

#include <algorithm>

namespace vulqa {

namespace {
// Entry numbers go to the adapter as the low 8 bits of the value computed.
constexpr std::uint8_t Entry(std::int16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
}  // namespace

Routine Presentation::RunPresentation() {
  machine_.SetVideoMode(PictureMode);

  machine_.BindFile(PictureFile, PictureFileName);
  machine_.OpenExisting(PictureFile, 1);
  co_await machine_.CheckIo();

  co_await machine_.ReadBlock(PictureFile, PaletteBlock, PaletteBlockLength);
  co_await machine_.CheckIo();

  PaletteCursor = 1;
  UploadPalette();
  co_await ShowPicture();

  machine_.CloseFile(PictureFile);
  co_await machine_.CheckIo();

  co_await machine_.WaitKey();
  co_await CycleColours();

  machine_.EnterTextMode(ColourTextMode);
  co_await machine_.WriteLine(CreditLine);
  co_await machine_.CheckIo();
  co_await machine_.Terminate(0);
}

void Presentation::UploadPalette() {
  for (StepIndex = 0; StepIndex <= 255; ++StepIndex) {
    machine_.OutPort(DacWriteIndex, Entry(StepIndex));
    machine_.OutPort(DacData, PaletteAt(PaletteCursor));
    machine_.OutPort(DacData, PaletteAt(PaletteCursor + 1));
    machine_.OutPort(DacData, PaletteAt(PaletteCursor + 2));
    PaletteCursor += 3;
  }
}

Routine Presentation::ShowPicture() {
  // Read whole before anything reaches the screen: a short file shows nothing of it.
  std::array<std::uint8_t, PixelBlockLength> PixelBuffer;
  co_await machine_.ReadBlock(PictureFile, PixelBuffer, PixelBlockLength);
  co_await machine_.CheckIo();
  std::copy(PixelBuffer.begin(), PixelBuffer.end(), machine_.FrameBuffer().begin());
}

void Presentation::CopyEntry(std::int16_t source, std::int16_t destination) {
  // The colour is read back from the adapter each time, never from PaletteBlock.
  machine_.OutPort(DacReadIndex, Entry(source));
  Red = machine_.InPort(DacData);
  Green = machine_.InPort(DacData);
  Blue = machine_.InPort(DacData);
  machine_.OutPort(DacWriteIndex, Entry(destination));
  machine_.OutPort(DacData, Red);
  machine_.OutPort(DacData, Green);
  machine_.OutPort(DacData, Blue);
}

void Presentation::CycleStep() {
  CopyEntry(static_cast<std::int16_t>(StepIndex + 1), StepIndex);  // from 255 the source is entry 256, that is 0
  if (StepIndex == 255) {
    CopyEntry(1, 254);
    StepIndex = 0;
  }
}

Routine Presentation::CycleColours() {
  StepIndex = 1;
  for (;;) {
    CycleStep();
    // The pause is counted, not timed; the machine's clock gives it its length.
    for (PauseCounter = 1; PauseCounter != PauseLength; ++PauseCounter) {
    }
    // The answer is taken before it is tested: gcc 12 builds a coroutine
    // wrongly (its body never runs) when a co_await stands in an if's condition.
    const bool KeyPressed = co_await machine_.KeyWaiting();
    if (KeyPressed) co_return;
    ++StepIndex;
  }
}

}  // namespace vulqa

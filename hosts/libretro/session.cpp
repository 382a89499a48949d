#include "hosts/libretro/session.h"

#include <utility>

#include "hosts/clock.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "presentation/presentation.h"

namespace vulqa {

struct Session::Run {
  explicit Run(std::vector<std::uint8_t> picture) {
    drive.Add(PictureFileName, std::move(picture));
    machine.Start(presentation.RunPresentation());
  }

  MemoryDrive drive;
  // Console text needs no way out of its own: it is on the adapter's screen.
  Machine machine{drive};
  Presentation presentation{machine};
  // Frames run so far, and the machine time they stand for: frame n ends at
  // n / 70 s, in whole nanoseconds, so that no rounding adds up.
  std::int64_t frames = 0;
  Clock::Duration handed{};
  std::optional<int> exit_status;
};

Session::Session(std::vector<std::uint8_t> picture) : run_(std::make_unique<Run>(std::move(picture))) {}

Session::~Session() = default;

void Session::Press(KeyEvent key) {
  if (!run_->exit_status) run_->machine.Press(key);
}

void Session::RunFrame() {
  if (run_->exit_status) return;
  ++run_->frames;
  const Clock::Duration frame_end{run_->frames * std::int64_t{1'000'000'000} / FramesPerSecond};
  const Machine::Result result = run_->machine.Run(frame_end - run_->handed);
  run_->handed = frame_end;
  if (result.Ended()) run_->exit_status = result.exit_status;
}

std::optional<int> Session::ExitStatus() const { return run_->exit_status; }

const Vga& Session::Adapter() const { return run_->machine.Adapter(); }

std::string EndingText(int exit_status) {
  switch (exit_status) {
    case 0: return "Ended with exit code 0";
    case 255: return "Ended by the break key: exit code 255";
    case 100: return "Picture file too short: exit code 100";
    default: return "Runtime error: exit code " + std::to_string(exit_status);
  }
}

}  // namespace vulqa

/*
 * Joins a drive, a virtual clock, the machine and the headless host into one PC, whose output goes
 * to the host, and lets RunToEnd drive it.
 */
#include "hosts/headless/run.h"

#include <utility>

#include "hosts/run.h"
#include "presentation/presentation.h"

namespace vulqa {

namespace {

// The drive with the picture given in memory, if one was.
MemoryDrive& WithPicture(MemoryDrive& drive, std::optional<std::vector<std::uint8_t>>& picture) {
  if (picture) drive.Add(PictureFileName, std::move(*picture));
  return drive;
}

}  // namespace

// Members are built in declaration order: clock_ and memory_ must precede machine_, and host_
// comes last because it takes the machine's adapter. With a caller's drive, setup.picture is
// ignored.
HeadlessPc::HeadlessPc(HeadlessSetup setup)
    : machine_(setup.drive != nullptr ? *setup.drive : WithPicture(memory_, setup.picture)),
      host_(std::move(setup.keys), HostStart{.adapter = machine_.Adapter(), .clock = clock_}) {
  machine_.SetOutput(&host_);
  host_.SetConsoleSink(setup.console ? std::move(setup.console) : [](std::string_view) {});
  if (setup.frames) {
    // The sink keeps `this`, so the object must stay where it was built.
    host_.SetFrameSink([this, frames = std::move(setup.frames)](const Vga& adapter) {
      frames(adapter, machine_.MachineTime());
    });
  }
}

int HeadlessPc::Run(Routine program, std::atomic<bool>* break_flag) {
  machine_.Start(std::move(program));
  return RunToEnd(machine_, host_, clock_, break_flag);
}

int RunHeadless(HeadlessSetup setup, const std::function<void(const Machine&)>& finished) {
  HeadlessPc pc(std::move(setup));
  Presentation presentation(pc.Pc());
  const int status = pc.Run(presentation.RunPresentation());
  // Skipped if the run throws.
  if (finished) finished(pc.Pc());
  return status;
}

}  // namespace vulqa

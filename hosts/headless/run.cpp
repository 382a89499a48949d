#include "hosts/headless/run.h"

#include <utility>

#include "presentation/presentation.h"

namespace vulqa {

namespace {

MemoryDrive& Holding(MemoryDrive& drive, std::optional<std::vector<std::uint8_t>>& picture) {
  if (picture) drive.Add(PictureFileName, std::move(*picture));
  return drive;
}

}  // namespace

HeadlessPc::HeadlessPc(HeadlessSetup setup, Machine::Options options)
    : machine_(
          [&](const Vga& adapter) -> Host& {
            return host_.emplace(std::move(setup.keys), HostStart{.adapter = adapter, .clock = clock_});
          },
          clock_, setup.drive != nullptr ? *setup.drive : Holding(memory_, setup.picture), options) {
  host_->SetConsoleSink(setup.console ? std::move(setup.console) : [](std::string_view) {});
  if (setup.frames) host_->SetFrameSink(std::move(setup.frames));
}

int RunHeadless(HeadlessSetup setup, const std::function<void(const Machine&)>& finished) {
  HeadlessPc pc(std::move(setup));
  Presentation presentation(pc.Pc());
  int status = -1;
  try {
    presentation.RunPresentation();
  } catch (const ProgramEnd& end) {
    status = end.ExitStatus();
  }
  if (finished) finished(pc.Pc());
  return status;
}

}  // namespace vulqa

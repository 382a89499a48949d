// The presenter run headless on virtual time: the one way tests, the
// converter's recorder and the benchmarks run it. The picture is bytes in
// memory, the keys a script, console text and frames go to sinks; the same
// script always gives the same frames, and nothing ever sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "hosts/headless/host.h"
#include "machine/clock.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace vulqa {

using Keystrokes = HeadlessHost::Keystrokes;

struct HeadlessSetup {
  // The bytes of the picture file; none: there is no such file.
  std::optional<std::vector<std::uint8_t>> picture{};
  std::vector<Keystrokes> keys{};
  // Where console text goes (nowhere if unset), and who hears every chance
  // to show the adapter, with the clock's time.
  HeadlessHost::ConsoleSink console{};
  HeadlessHost::FrameSink frames{};
  // A drive of the caller's instead of the picture in memory: real files.
  Drive* drive = nullptr;
};

// The emulated PC on the headless host with a virtual clock, set up as the
// presenter finds it at start: for running it, or for calling the machine's
// services one by one.
class HeadlessPc {
 public:
  explicit HeadlessPc(HeadlessSetup setup, Machine::Options options = {});
  HeadlessPc(const HeadlessPc&) = delete;
  HeadlessPc& operator=(const HeadlessPc&) = delete;

  Machine& Pc() { return machine_; }
  Clock& Time() { return clock_; }

 private:
  Clock clock_ = Clock::Virtual();
  MemoryDrive memory_;
  std::optional<HeadlessHost> host_;  // opened by the machine on its adapter
  Machine machine_;
};

// Runs the presenter from start to end; the exit status. `finished`, if
// given, sees the machine as the program left it. Anything else a sink
// throws ends the run and comes out of here.
int RunHeadless(HeadlessSetup setup, const std::function<void(const Machine&)>& finished = {});

}  // namespace vulqa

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
#include "hosts/clock.h"
#include "machine/drive.h"
#include "machine/machine.h"
#include "machine/vga.h"

namespace vulqa {

using Keystrokes = HeadlessHost::Keystrokes;

struct HeadlessSetup {
  // The bytes of the picture file; none: there is no such file.
  std::optional<std::vector<std::uint8_t>> picture{};
  std::vector<Keystrokes> keys{};
  // Where console text goes (nowhere if unset), and who sees the adapter at
  // every key test, with the machine time of the test.
  HeadlessHost::ConsoleSink console{};
  std::function<void(const Vga&, Clock::Duration)> frames{};
  // A drive of the caller's instead of the picture in memory: real files.
  Drive* drive = nullptr;
};

// The emulated PC on the headless host with a virtual clock, set up as the
// presenter finds it at start: for running it, or for running routines of
// a test's own on its services.
class HeadlessPc {
 public:
  explicit HeadlessPc(HeadlessSetup setup);
  HeadlessPc(const HeadlessPc&) = delete;
  HeadlessPc& operator=(const HeadlessPc&) = delete;

  Machine& Pc() { return machine_; }
  Clock& Time() { return clock_; }
  HeadlessHost& Screen() { return host_; }
  // Runs `program` on the machine until it ends (RunToEnd); its exit status.
  int Run(Routine program, std::atomic<bool>* break_flag = nullptr);

 private:
  Clock clock_ = Clock::Virtual();
  MemoryDrive memory_;
  Machine machine_;
  HeadlessHost host_;
};

// Runs the presenter from start to end; the exit status. `finished`, if
// given, sees the machine as the program left it. Anything a sink throws
// ends the run and comes out of here.
int RunHeadless(HeadlessSetup setup, const std::function<void(const Machine&)>& finished = {});

}  // namespace vulqa

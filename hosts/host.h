// The contract between the machine and every host.
//
// A host is opened with a HostStart: the adapter it shows (the machine's),
// the clock its loop runs on and the signals that wake its waits. The clock
// and the signals outlive the host; the adapter outlives every call but the
// host's destructor.
//
// A host owns no machine and never runs one: RunToEnd (hosts/run.h) does,
// for every host, with what the host provides here. The machine hands the
// host its Output (console text, modes, discarded keys) as it runs; after
// each run the host shows what changed in the adapter (AdapterChanges), at
// the pace its screen can take; then RunToEnd lets it wait until its next
// frame is due or input comes (or for input only while the program waits for
// a key), and hands it the machine to take the keys that came.
#pragma once

#include <array>
#include <cstdint>

#include "hosts/signals.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/output.h"
#include "machine/vga.h"

namespace vulqa {

struct HostStart {
  const Vga& adapter;
  Clock& clock;
  // The self-pipe to wake on (its WakeFd), the break key's note, and for a
  // terminal the resize and stop notes and its restore hooks. Null for a run
  // that takes no signals (a scripted one).
  Signals* signals = nullptr;
};

class Host : public Output {
 public:
  // Waits for no deadline: only input (or a signal) ends the wait.
  static constexpr Clock::Duration kNoDeadline = Clock::Duration::max();

  // After every run of the machine: show what changed, if a frame is due.
  virtual void Show() = 0;
  // On the clock, when the next frame should be shown while the picture moves.
  virtual Clock::Duration NextFrame() = 0;
  // Sleeps until `until` on the clock (kNoDeadline: for ever), waking early
  // when input or a signal comes. A host on a virtual clock moves it
  // instead: to `until`, or to its next input if that comes sooner.
  virtual void Wait(Clock::Duration until) = 0;
  // The keys that have come, into `machine` (Press, KeysAtSource); for a
  // host that holds keys for given times, those due by `until` on the
  // clock. `wanted`: the program waits in the key wait, and a source that
  // keeps its keys until they are read gives one now.
  virtual void TakeKeys(Machine& machine, Clock::Duration until, bool wanted) = 0;
  // The program has ended: show its final state at once.
  virtual void Finish() { Show(); }
};

// How a host was asked for: by its name in VULQA_DISPLAY, or as the
// automatic choice (which may be pickier about what counts).
enum class HostRequest { kByName, kAutomatic };

// What changed in the adapter since a host last drew. A host keeps one, asks
// Since() before it draws and notes Drawn() after; before the first frame
// everything counts as changed.
class AdapterChanges {
 public:
  struct Change {
    bool colours = false, pixels = false, text = false, mode = false;
    bool Any() const { return colours || pixels || text || mode; }
  };

  Change Since(const Vga& adapter) const {
    const std::array<std::uint64_t, 4> now = Generations(adapter);
    return Change{now[0] != drawn_[0], now[1] != drawn_[1], now[2] != drawn_[2], now[3] != drawn_[3]};
  }
  void Drawn(const Vga& adapter) { drawn_ = Generations(adapter); }

 private:
  static std::array<std::uint64_t, 4> Generations(const Vga& adapter) {
    return {adapter.DacGeneration(), adapter.FrameGeneration(), adapter.TextGeneration(), adapter.ModeGeneration()};
  }
  std::array<std::uint64_t, 4> drawn_{~0ull, ~0ull, ~0ull, ~0ull};
};

}  // namespace vulqa

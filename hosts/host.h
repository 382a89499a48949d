// The contract between the machine and every host.
//
// A host is opened with a HostStart: the adapter it shows (the machine's,
// handed over when the machine opens its host), the clock the machine runs
// on and the signals that wake its waits. The clock and the signals outlive
// the host; the adapter outlives every call but the host's destructor. The machine then calls it through
// the Host interface (machine/host_interface.h) wherever time passes or the
// screen changes. A host draws from the adapter's state when something changed
// since it last drew (AdapterChanges), at the pace its screen can take; its
// frames sample the clock, they never drive it.
#pragma once

#include <array>
#include <cstdint>

#include "hosts/signals.h"
#include "machine/clock.h"
#include "machine/host_interface.h"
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

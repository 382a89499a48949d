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
//
// ADDING A HOST, STEP BY STEP
//
//  1. A folder of its own, hosts/NAME/, with a CMakeLists.txt that makes a
//     static library vulqa_host_NAME linked PUBLIC to vulqa_signals (the
//     machine, the signals and RunToEnd come with it), and an
//     add_subdirectory(NAME) in hosts/CMakeLists.txt; link vulqa_select to it
//     there too (behind an option, as VULQA_WINDOW does, where the host needs
//     a library a machine may not have).
//  2. hosts/NAME/open.h, the host's row in the host table, declaring
//       bool NAMEHere();             // left to us, would this host serve here?
//       HostOpened OpenNAME(const HostStart& start);
//     and, where the host has settings of its own, a
//       Result<void> NAMESettings();   // failed: the words name what it takes
//     OpenNAME gives the host, or fails with the words that say why it
//     could not open (common/result.h). A host that is pickier when it is
//     the automatic choice than when the user names it takes the request
//     too, OpenNAME(start, HostRequest request), as the window does (it
//     takes only a desktop's own video driver when left to us); for the
//     others, being named changes nothing but that their failure is shown.
//  3. A row {"NAME", NAMEHere, NAMESettings or nullptr, Unasked<OpenNAME>}
//     (or OpenNAME itself, where it takes the request) in kHosts in
//     hosts/select.cpp. Its name is what VULQA_DISPLAY takes; left to us, the
//     rows are tried top to bottom, so it goes where it should be preferred.
//     Row 0, "none", stays first: it is also what is left when nothing opens.
//  4. A class derived from Host (below) that RunToEnd (hosts/run.h) can run:
//     - Output (machine/output.h): ConsoleText, ModeSet, DiscardKeys are
//       called from inside the machine's run; they must not block.
//     - Show() after every run: keep one AdapterChanges, draw only when its
//       Since() says something changed and a frame is due, then Drawn().
//     - NextFrame(): the clock time the next frame is due while the picture
//       cycles (RunToEnd waits for it; while the program waits for a key it
//       waits with kNoDeadline instead).
//     - Wait(until): sleep until then, or until input or a signal (the
//       HostStart's Signals wake fd); on a virtual clock, move the clock.
//     - TakeKeys(machine, until, wanted): Press what came; KeysAtSource for a
//       source that keeps keys until they are read (a tty).
//     - Finish(): the final state at once (by default one more Show()).
//     The destructor gives the screen back (and, for a host that changes
//     the terminal, restore hooks in hosts/signals.h do it on a signal): an
//     exception a host throws (a lost display) comes out of RunToEnd, and
//     main prints it as one line once the host is gone, exit code 1.
//  5. Tests beside the others in tests/: the host's parts as unit tests, and
//     the real program on it end to end (tests/CMakeLists.txt), and a line in
//     the README's "Where the screen is shown".
//
// A new way of drawing the picture in a terminal is no host: it is a row of
// the terminal's table of protocols (hosts/terminal/protocols.h, which says
// how, step by step).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.h"
#include "hosts/host_request.h"
#include "hosts/signals.h"
#include "hosts/clock.h"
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
  // After Finish, when the program ended for want of a picture: what to do
  // (PictureHint), for a host whose own screen has a place for it beside the
  // program's (never the emulated screen, which stays as the program left it).
  virtual void Hint(std::string_view /*words*/) {}
};

// What opening a host comes to: the host, or the words that say why it
// could not open, for the user who asked for it by name.
using HostOpened = Result<std::unique_ptr<Host>>;

// What changed in the adapter since a host last drew. A host keeps one (the
// terminal's lives in its picture), asks Since() before it draws and notes
// Drawn() after; before the first frame everything counts as changed.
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
  // Whether row `row` of the frame buffer may have new pixels since then.
  bool RowChanged(const Vga& adapter, int row) const {
    return drawn_[1] == ~0ull || adapter.RowGeneration(row) > drawn_[1];
  }

 private:
  static std::array<std::uint64_t, 4> Generations(const Vga& adapter) {
    return {adapter.DacGeneration(), adapter.FrameGeneration(), adapter.TextGeneration(), adapter.ModeGeneration()};
  }
  std::array<std::uint64_t, 4> drawn_{~0ull, ~0ull, ~0ull, ~0ull};
};

}  // namespace vulqa

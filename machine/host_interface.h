// What the machine asks of whatever host it runs on: a chance to show the
// adapter, keys, a way to wait, and a place for console text. The machine
// calls it at the few places where time passes (the key wait and the key test
// of each cycling step) and where the screen changes; the host decides when
// to draw. What a host is handed to do so is in hosts/host.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/clock.h"
#include "machine/keyboard.h"

namespace vulqa {

class Host {
 public:
  virtual ~Host() = default;

  // A chance to show the adapter: after a service changed the screen and at
  // every key test. Present a frame when one is due and something changed.
  virtual void Refresh() = 0;

  // The key test, without blocking. Keys that have arrived are moved into
  // `keyboard`; a source that keeps its keys itself until they are read (a
  // terminal's input queue) may leave them there and answer true.
  virtual bool PollKeys(Keyboard& keyboard) = 0;

  // The key wait: blocks until `keyboard` holds at least one word, or until
  // the break signal arrives. Keeps the screen shown meanwhile.
  virtual void ReadKeys(Keyboard& keyboard) = 0;

  // Nothing to do until `until` on the clock: sleep, waking early when input
  // or the break signal arrives.
  virtual void Idle(Clock::Duration until) = 0;

  // The break check throws away every key waiting at the source.
  virtual void DiscardKeys() = 0;

  // Text the run-time writes to the console, line breaks as '\n'. It is also
  // in the adapter's text screen.
  virtual void ConsoleText(std::string_view text) = 0;

  // A video mode was set.
  virtual void ModeSet(std::uint8_t /*mode*/) {}

  // The program ends now: show the final state at once.
  virtual void Finish() { Refresh(); }
};

}  // namespace vulqa

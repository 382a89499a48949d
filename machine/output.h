// What the machine hands out while it runs, as it happens and in its order:
// the console's text, the video modes set, and the keys its break check
// throws away. Everything else a host shows it reads from the adapter after
// a run (AdapterChanges in hosts/host.h). Every call is made from inside
// Machine::Run and must not wait for anything but its own output.
#pragma once

#include <cstdint>
#include <string_view>

namespace vulqa {

class Output {
 public:
  virtual ~Output() = default;

  // Text the run-time writes to the console, line breaks as '\n'. It is also
  // in the adapter's text screen.
  virtual void ConsoleText(std::string_view text) = 0;

  // A video mode was set (the adapter holds it already).
  virtual void ModeSet(std::uint8_t /*mode*/) {}

  // The break check threw away the keyboard buffer: keys still waiting at
  // the source (a terminal's input queue) go too.
  virtual void DiscardKeys() {}
};

}  // namespace vulqa

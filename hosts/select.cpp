#include "hosts/select.h"

#include <string>
#include <string_view>

#include "hosts/headless/open.h"
#include "hosts/quoted.h"
#include "hosts/terminal/open.h"
#if VULQA_WINDOW
#include "hosts/window/open.h"
#endif

namespace vulqa {

namespace {

// One row for each host.
struct HostRow {
  std::string_view name;  // its VULQA_DISPLAY
  // Left to us, a row is tried where it is here, top to bottom.
  bool (*here)();
  // Its own settings, where it has any: a wrong one is an error whenever the
  // row is taken, asked for by name or not, never a quiet step to the next.
  Result<void> (*settings)();
  HostOpened (*open)(const HostStart& start, HostRequest request);
};

// The open of a host that serves the same however it was asked for: named,
// it fails with its own words (select shows them); left to us, a failure
// only passes the choice on to the next row.
template <HostOpened (*open)(const HostStart&)>
HostOpened Unasked(const HostStart& start, HostRequest /*request*/) {
  return open(start);
}

// Keys piped in mean a scripted run with no screen; else a window where there
// is a desktop, else the terminal we were started from. The first row, no
// screen at all, is also what is left when nothing else opens.
constexpr HostRow kHosts[] = {
    {"none", KeysFromAStream, nullptr, Unasked<OpenHeadless>},
#if VULQA_WINDOW
    {"window", WindowHere, nullptr, OpenWindow},
#endif
    {"terminal", TerminalHere, TerminalSettings, Unasked<OpenTerminal>},
};
constexpr const HostRow& kNoScreen = kHosts[0];

// "window, terminal or none": the hosts with a screen, then the one without.
std::string Choices() {
  std::string choices;
  for (std::size_t i = 1; i < std::size(kHosts); ++i) {
    choices += kHosts[i].name;
    choices += i + 1 < std::size(kHosts) ? ", " : " or ";
  }
  return choices += kNoScreen.name;
}

}  // namespace

HostOpened OpenHost(const char* display_setting, const HostStart& start) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (!setting.empty()) {
    // Asked for by name: that host, or an error that says why not.
    for (const HostRow& row : kHosts) {
      if (row.name == setting) return row.open(start, HostRequest::kByName);
    }
    return Fail("VULQA_DISPLAY must be " + Choices() + ", not " + Quoted(setting));
  }
  for (const HostRow& row : kHosts) {
    if (!row.here()) continue;
    if (row.settings != nullptr) {
      if (const Result<void> settings = row.settings(); !settings) return Fail(settings.Error());
    }
    // Left to us, a host that cannot open is no error: the next row serves,
    // and a user who wants this one names it and is told why it cannot.
    if (HostOpened host = row.open(start, HostRequest::kAutomatic)) return host;
  }
  return kNoScreen.open(start, HostRequest::kAutomatic);
}

}  // namespace vulqa

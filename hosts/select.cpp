#include "hosts/select.h"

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
  bool (*settings)(std::string& error);
  std::unique_ptr<Host> (*open)(const HostStart& start, HostRequest request, std::string& error);
};

// Keys piped in mean a scripted run with no screen; else a window where there
// is a desktop, else the terminal we were started from. The first row, no
// screen at all, is also what is left when nothing else opens.
constexpr HostRow kHosts[] = {
    {"none", KeysFromAStream, nullptr, OpenHeadless},
#if VULQA_WINDOW
    {"window", WindowHere, nullptr, OpenWindow},
#endif
    {"terminal", TerminalHere, TerminalSettings, OpenTerminal},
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

std::unique_ptr<Host> OpenHost(const char* display_setting, const HostStart& start, std::string& error) {
  const std::string_view setting = display_setting == nullptr ? "" : display_setting;
  if (!setting.empty()) {
    // Asked for by name: that host, or an error that says why not.
    for (const HostRow& row : kHosts) {
      if (row.name == setting) return row.open(start, HostRequest::kByName, error);
    }
    error = "VULQA_DISPLAY must be " + Choices() + ", not " + Quoted(setting);
    return nullptr;
  }
  for (const HostRow& row : kHosts) {
    std::string why_not;
    if (!row.here()) continue;
    if (row.settings != nullptr && !row.settings(error)) return nullptr;
    if (std::unique_ptr<Host> host = row.open(start, HostRequest::kAutomatic, why_not)) return host;
  }
  std::string ignored;
  return kNoScreen.open(start, HostRequest::kAutomatic, ignored);
}

}  // namespace vulqa

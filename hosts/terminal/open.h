// The terminal host's row in the host table.
#pragma once

#include <memory>
#include <string>

#include "hosts/host.h"

namespace vulqa {

// Standard input and output are both a terminal.
bool TerminalHere();
// The terminal's own setting, VULQA_TERMINAL_GRAPHICS, is one it knows;
// false with `error` naming the values it takes.
bool TerminalSettings(std::string& error);
// The terminal as screen and keyboard; null with `error` saying why not.
std::unique_ptr<Host> OpenTerminal(const HostStart& start, HostRequest request, std::string& error);

}  // namespace vulqa

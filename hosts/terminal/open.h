// The terminal host's row in the host table.
#pragma once

#include "hosts/host.h"

namespace vulqa {

// Standard input and output are both a terminal.
bool TerminalHere();
// The terminal's own setting, VULQA_TERMINAL_GRAPHICS, is one it knows; a
// failure names the values it takes.
Result<void> TerminalSettings();
// The terminal as screen and keyboard, or why not. Only a user who names it
// can be told why (left to us it is tried only where TerminalHere), so its
// words are for VULQA_DISPLAY=terminal whichever way it was asked for.
HostOpened OpenTerminal(const HostStart& start);

}  // namespace vulqa

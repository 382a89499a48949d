// Which host shows the machine: the one VULQA_DISPLAY names, or else the best
// one this session has.
#pragma once

#include <memory>
#include <string>

#include "hosts/host.h"
#include "hosts/signals.h"

namespace vulqa {

// The host for a real run, or null with `error` saying why none could start.
// The host learns of signals through `signals`, which outlives it.
std::unique_ptr<Host> MakeHost(const char* display_setting, Signals& signals, std::string& error);

}  // namespace vulqa

// Which host shows the machine: the one VULQA_DISPLAY names, or else the best
// one this session has.
#pragma once

#include <memory>
#include <string>

#include "hosts/host.h"

namespace vulqa {

// The host for a real run, or null with `error` saying why none could start.
std::unique_ptr<Host> OpenHost(const char* display_setting, const HostStart& start, std::string& error);

}  // namespace vulqa

// Which host shows the machine: the one VULQA_DISPLAY names, or else the best
// one this session has.
#pragma once

#include "hosts/host.h"

namespace vulqa {

// The host for a real run, or the words that say why none could start: the
// setting names no host, or names one that cannot open here, or a host's own
// setting is wrong.
HostOpened OpenHost(const char* display_setting, const HostStart& start);

}  // namespace vulqa

// The headless host's row in the host table.
#pragma once

#include "hosts/host.h"

namespace vulqa {

// Keys piped or redirected in from a file: the run is scripted, whatever screen there is.
bool KeysFromAStream();
// No screen: keys from standard input, text to standard output. Always opens,
// however it was asked for.
HostOpened OpenHeadless(const HostStart& start);

}  // namespace vulqa

// The headless host's row in the host table.
#pragma once

#include <memory>
#include <string>

#include "hosts/host.h"

namespace vulqa {

// Keys piped or redirected in from a file: the run is scripted, whatever screen there is.
bool KeysFromAStream();
// No screen: keys from standard input, text to standard output. Always opens.
std::unique_ptr<Host> OpenHeadless(const HostStart& start, HostRequest request, std::string& error);

}  // namespace vulqa

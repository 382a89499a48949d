// A page has no SIGINT: the break key comes as a key event (Ctrl+C,
// Ctrl+Break), so the machine's signal watch is never armed here.
#include "platform/break_signal.h"

namespace vulqa {

BreakSignal::BreakSignal() = default;
BreakSignal::~BreakSignal() = default;
bool BreakSignal::Take() { return false; }
int BreakSignal::WakeFd() { return -1; }

}  // namespace vulqa

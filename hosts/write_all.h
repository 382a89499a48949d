// Writing a whole buffer to a descriptor, for console text and terminal
// frames. Only write(2) is called, so signal handlers may use it too.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vulqa {

// Writes all of `bytes`, going on after interruptions; gives up quietly when
// the descriptor takes no more. That is safe for each of its uses: console
// text is on the emulated screen as well, and output the user closed or
// piped into a reader that left is theirs to lose (the program still ends
// with its own exit code, as DOS's would); a terminal's query that did not
// go out is a terminal that does not answer, which the query's time limit
// covers; and the X11 handler's line is written as the program dies anyway.
inline void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace vulqa

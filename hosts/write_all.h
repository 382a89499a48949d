// Writing a whole buffer to a descriptor, for console text and terminal
// frames. WriteAll calls only write(2) and poll(2), so signal handlers may
// use it too.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace vulqa {

// Writes all of `bytes`, going on after interruptions (and, `wait_for_room`,
// waiting for room on a descriptor that does not block); gives up quietly when
// the descriptor takes no more, and gives the error it gave up on (0 when
// all was written). Giving up is safe for each of its uses: console text is
// on the emulated screen as well (and WriteConsoleText below says when it
// was lost); a terminal's query that did not go out is a terminal that does
// not answer, which the query's time limit covers; and the X11 handler's
// line is written as the program dies anyway.
inline int WriteAll(int fd, std::string_view bytes, bool wait_for_room = false) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && wait_for_room) {
      // The descriptor does not block (its mode is shared with whoever set
      // it): waited for as a blocking one would wait.
      pollfd out{fd, POLLOUT, 0};
      if (poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
      return errno;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The program's console text on standard output, where a host shows it there.
// Output the user closed or piped into a reader that left is theirs to lose:
// the program still ends with its own exit code, as DOS's would. Any other
// failure (a full disk, an I/O error) would lose the text unseen, so it is
// said once on standard error; the exit code stays the program's.
inline void WriteConsoleText(std::string_view text) {
  static bool told = false;
  const int error = WriteAll(STDOUT_FILENO, text, true);
  if (error == 0 || error == EPIPE || told) return;
  told = true;
  const std::string line = std::string("vulqa: could not write the program's text to standard output (") +
                           std::strerror(error) + "): it is lost; send standard output to a file or pipe that takes it\n";
  WriteAll(STDERR_FILENO, line);
}

}  // namespace vulqa

// The floor under the terminal host: the bytes vulqa sent for its frames,
// recorded, written again at the same pace and nothing else. Each frame (from
// one synchronized-update start to the next) is one write, at its time, after
// one sleep; no input is read, nothing is computed. bench/terminal_cpu.sh runs
// it into a terminal of the same kind and size beside vulqa.
//
// replay_frames FILE FPS: writes FILE's frames to standard output, FPS a
// second, over and over until it is ended by a signal. Bytes before the first
// frame and an unfinished last frame are left out.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: replay_frames FILE FPS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const double fps = std::atof(argv[2]);
  constexpr std::string_view kBegin = "\x1b[?2026h", kEnd = "\x1b[?2026l";
  std::vector<std::string_view> frames;
  const std::string_view all = bytes;
  for (std::size_t at = all.find(kBegin); at != std::string_view::npos;) {
    const std::size_t next = all.find(kBegin, at + kBegin.size());
    const std::string_view frame = all.substr(at, next == std::string_view::npos ? all.size() - at : next - at);
    if (frame.find(kEnd) != std::string_view::npos) frames.push_back(frame);
    at = next;
  }
  if (!in || frames.empty() || !(fps > 0)) {
    std::fprintf(stderr, "replay_frames: no whole frame in %s, or no pace in %s\n", argv[1], argv[2]);
    return 1;
  }
  const long step = static_cast<long>(1e9 / fps);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (std::size_t i = 0;; i = (i + 1) % frames.size()) {
    for (std::string_view left = frames[i]; !left.empty();) {
      const ssize_t n = write(STDOUT_FILENO, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 1;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    next.tv_nsec += step;
    while (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
  }
}

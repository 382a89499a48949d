// What the converter's tests share: files read and written whole, a folder
// of the test's own, the real command run with its standard error kept, a
// bounded wait, and a small file system that fills up.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vulqa::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of the test's own, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "vulqa-tools-test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& Path() const { return path_; }
  std::set<std::string> Names() const { return NamesIn(path_); }
  static std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

struct ToolRun {
  int status = -1;  // exit code, or 128 + signal
  std::string error;
};

// Starts the real command `tool`; `while_running` may act on it (given its
// pid) before the test waits for it, at most 120 s. `tmpdir`, if given, is its
// TMPDIR; `in_child`, if given, runs in the child just before the command
// starts (to set its limits or its user).
inline ToolRun RunTool(const char* tool, const std::vector<std::string>& args,
                       const std::function<void(pid_t)>& while_running = {}, const std::string& tmpdir = "",
                       const std::function<void()>& in_child = {}) {
  Scratch capture;
  const std::string error_path = (capture / "stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, STDERR_FILENO);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    if (in_child) in_child();
    std::vector<char*> argv{const_cast<char*>(tool)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(tool, argv.data());
    _exit(127);
  }
  if (while_running) while_running(pid);
  ToolRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << tool << " did not end within 120 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes error = ReadAll(error_path);
  run.error.assign(error.begin(), error.end());
  return run;
}

// Waits, at most 20 s, until `done` holds; false if it never did.
inline bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A tmpfs of `kilobytes` mounted on a folder of its own, while it lives.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(int kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    mounted_ = mount("tmpfs", scratch_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) reason_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(scratch_.Path().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Reason() const { return reason_; }
  const Scratch& Folder() const { return scratch_; }

 private:
  Scratch scratch_;
  bool mounted_ = false;
  std::string reason_;
};

}  // namespace vulqa::testing

#if defined(VULQA_CONVERT) && defined(VULQA_SAMPLE_PICTURE)
#include "convert/picture.h"

namespace vulqa::convert {

// The converter itself, run as a user runs it.
inline testing::ToolRun RunTool(const std::vector<std::string>& args,
                                const std::function<void(pid_t)>& while_running = {}, const std::string& tmpdir = "",
                                const std::function<void()>& in_child = {}) {
  return testing::RunTool(VULQA_CONVERT, args, while_running, tmpdir, in_child);
}

// The sample picture the build makes.
inline Picture SamplePicture() {
  std::string warning;
  return PictureFromBytes(testing::ReadAll(VULQA_SAMPLE_PICTURE), "sample", warning);
}

}  // namespace vulqa::convert
#endif

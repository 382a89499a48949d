#include "hosts/folder_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "machine/dos_errors.h"

namespace vulqa {

Drive::Opened FolderDrive::Open(std::string_view name) {
  // Opened for reading only: the program never writes its file, and a picture
  // on read-only media or without write permission must still show. Opened
  // without waiting, so that a named pipe without a writer cannot hang us.
  const std::string path = folder_.empty() || name.front() == '/' ? std::string(name) : folder_ + "/" + std::string(name);
  const int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (handle < 0) return {.error = DosErrorFromOpen(errno, path.c_str())};
  struct stat info {};
  if (fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
    const std::uint16_t error = S_ISDIR(info.st_mode) ? dos::kAccessDenied : DosErrorFromErrno(errno);
    close(handle);  // never read: its close can lose nothing
    return {.error = error};
  }
  // Should this fail, a read that would wait says EAGAIN: the program's
  // error report then, never a hang.
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  return {.handle = handle};
}

Drive::Read FolderDrive::ReadSome(int handle, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t n = read(handle, into.data(), into.size());
    if (n >= 0) return {.count = static_cast<std::size_t>(n)};
    if (errno != EINTR) return {.error = DosErrorFromErrno(errno)};
    if (break_flag_ != nullptr && break_flag_->load()) return {.interrupted = true};
  }
}

std::uint16_t FolderDrive::Close(int handle) {
  if (close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return 0;
}

}  // namespace vulqa

#include "machine/drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    close(handle);
    return {.error = error};
  }
  fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  return {.handle = handle};
}

Drive::Read FolderDrive::ReadSome(int handle, std::span<std::uint8_t> into) {
  const ssize_t n = read(handle, into.data(), into.size());
  if (n >= 0) return {.count = static_cast<std::size_t>(n)};
  if (errno == EINTR) return {.interrupted = true};
  return {.error = DosErrorFromErrno(errno)};
}

std::uint16_t FolderDrive::Close(int handle) {
  if (close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno);
  return 0;
}

Drive::Opened MemoryDrive::Open(std::string_view name) {
  const auto file = files_.find(name);
  if (file == files_.end()) return {.error = dos::kFileNotFound};
  open_.push_back({&file->second, 0});
  return {.handle = static_cast<int>(open_.size() - 1)};
}

Drive::Read MemoryDrive::ReadSome(int handle, std::span<std::uint8_t> into) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || open_[static_cast<std::size_t>(handle)].bytes == nullptr) {
    return {.error = dos::kInvalidHandle};
  }
  OpenFile& file = open_[static_cast<std::size_t>(handle)];
  const std::size_t n = std::min(into.size(), file.bytes->size() - file.at);
  std::copy_n(file.bytes->begin() + static_cast<std::ptrdiff_t>(file.at), n, into.begin());
  file.at += n;
  return {.count = n};
}

std::uint16_t MemoryDrive::Close(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || open_[static_cast<std::size_t>(handle)].bytes == nullptr) {
    return dos::kInvalidHandle;
  }
  open_[static_cast<std::size_t>(handle)].bytes = nullptr;
  return 0;
}

}  // namespace vulqa

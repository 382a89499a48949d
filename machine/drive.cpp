/*
 * Serves files from memory: a handle is an index into open_, and each open has its own read
 * position.
 */
#include "machine/drive.h"

#include <algorithm>

#include "machine/dos_errors.h"

namespace vulqa {

Drive::Opened MemoryDrive::Open(std::string_view name) {
  const auto file = files_.find(name);
  if (file == files_.end()) return {.error = dos::kFileNotFound};
  // A std::map does not move its elements, so this pointer survives adding other names.
  open_.push_back({&file->second, 0});
  return {.handle = static_cast<int>(open_.size() - 1)};
}

Drive::Read MemoryDrive::ReadSome(int handle, std::span<std::uint8_t> into) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || open_[static_cast<std::size_t>(handle)].bytes == nullptr) {
    return {.error = dos::kInvalidHandle};
  }
  OpenFile& file = open_[static_cast<std::size_t>(handle)];
  // Ten bytes read four at a time give 4, 4, 2, then 0: the end.
  const std::size_t n = std::min(into.size(), file.bytes->size() - file.at);
  std::copy_n(file.bytes->begin() + static_cast<std::ptrdiff_t>(file.at), n, into.begin());
  file.at += n;
  return {.count = n};
}

std::uint16_t MemoryDrive::Close(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= open_.size() || open_[static_cast<std::size_t>(handle)].bytes == nullptr) {
    return dos::kInvalidHandle;
  }
  // The entry stays, since erasing it would shift later handles.
  open_[static_cast<std::size_t>(handle)].bytes = nullptr;
  return 0;
}

}  // namespace vulqa

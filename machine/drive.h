// The run-time's files: where the program's file names lead. A real run reads
// the host's own folder (FolderDrive, hosts/folder_drive.h), with the host's
// errors as the codes DOS gave; a scripted run (tests, the recorder, the
// benchmarks) reads picture bytes held in memory and needs no folder at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vulqa {

class Drive {
 public:
  struct Opened {
    int handle = -1;
    std::uint16_t error = 0;  // a DOS error code when the file cannot be opened
  };
  struct Read {
    std::size_t count = 0;     // bytes read; 0 at the end of the file
    std::uint16_t error = 0;   // a DOS error code when the read failed
    bool interrupted = false;  // the break key came while the read waited: nothing read
  };

  virtual ~Drive() = default;
  // Opens `name` (a DOS file name as the program gave it) for reading.
  virtual Opened Open(std::string_view name) = 0;
  // Reads what the file gives at once, at most `into.size()` bytes.
  virtual Read ReadSome(int handle, std::span<std::uint8_t> into) = 0;
  // Closes `handle`: 0, or a DOS error code.
  virtual std::uint16_t Close(int handle) = 0;
};

// Files held in memory, by name. Every name not held is a missing file.
class MemoryDrive final : public Drive {
 public:
  void Add(std::string name, std::vector<std::uint8_t> bytes) { files_[std::move(name)] = std::move(bytes); }

  Opened Open(std::string_view name) override;
  Read ReadSome(int handle, std::span<std::uint8_t> into) override;
  std::uint16_t Close(int handle) override;

 private:
  struct OpenFile {
    const std::vector<std::uint8_t>* bytes = nullptr;  // null once closed
    std::size_t at = 0;
  };
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
  std::vector<OpenFile> open_;
};

}  // namespace vulqa

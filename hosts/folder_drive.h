// The host's folder as the run-time's drive: names without a directory are
// looked up in `folder` (the process's own when empty), with the host's
// errors as the codes DOS gave. A read may wait (a named pipe whose writer
// is slow): that wait is the host's, outside the machine, and the break key
// ends it.
#pragma once

#include <atomic>
#include <string>

#include "machine/drive.h"

namespace vulqa {

class FolderDrive final : public Drive {
 public:
  // `break_flag`, if given, is the break key's note (Signals::BreakFlag): a
  // read that a signal interrupts while it is set reports `interrupted`;
  // other signals only retry the read.
  explicit FolderDrive(std::string folder = {}, const std::atomic<bool>* break_flag = nullptr)
      : folder_(std::move(folder)), break_flag_(break_flag) {}

  Opened Open(std::string_view name) override;
  Read ReadSome(int handle, std::span<std::uint8_t> into) override;
  std::uint16_t Close(int handle) override;

 private:
  std::string folder_;
  const std::atomic<bool>* break_flag_;
};

}  // namespace vulqa

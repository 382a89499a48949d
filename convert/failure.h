// How the picture tools fail: an exit code from sysexits and a message that
// names the file and the cause. Everything below main throws these; main
// prints them.
#pragma once

#include <stdexcept>
#include <string>

namespace vulqa::convert {

enum ExitCode : int {
  kOk = 0,
  kUsage = 64,         // the command line is wrong
  kBadData = 65,       // the input is not what its name says, or cannot be used
  kNoInput = 66,       // the input is missing or cannot be opened
  kCannotCreate = 73,  // the output cannot be made
  kIoError = 74,       // reading or writing failed on the way
};

class Failure : public std::runtime_error {
 public:
  Failure(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  ExitCode Code() const { return code_; }

 private:
  ExitCode code_;
};

// "FILE: cause", the shape of every message about a file.
inline Failure FileFailure(ExitCode code, const std::string& file, const std::string& cause) {
  return Failure(code, file + ": " + cause);
}

}  // namespace vulqa::convert

// How the picture tools fail: an exit code from sysexits and a message that
// names the file and the cause.
//
// ONE RULE FOR FAILING
//
//   - The steps of a run (checking the job, reading the input into a
//     picture, writing the output; convert/convert.h) and the reading of the
//     command line return a Result (common/result.h) whose failure is a
//     Failure: main prints it and makes its code the exit code.
//   - Below the steps, where a failure is found deep inside a library's
//     callback or a file's helper (libpng's and libjpeg's error handlers,
//     giflib's and libav's writers, InputFile and OutputFile), it is thrown
//     as a Failure: those calls cannot return one through the library. Each
//     step catches them at its edge with Caught, below, so a throw always
//     ends as its step's Result. (--version alone catches one of its own:
//     libav's loader's, shown as "no MP4" in the list of libraries.)
//   - Memory running out is caught at the same edge, as a Failure of its own
//     (kBadData: the image is too large for this machine).
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "common/result.h"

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

// What a step of the converter comes to: its value, or the Failure.
template <typename T = void>
using Result = vulqa::Result<T, Failure>;
using vulqa::Fail;

inline Failure OutOfMemory() { return Failure(kBadData, "not enough memory for this image"); }

// The edge of a step: `work`, which may throw Failure (or run out of
// memory), run to its value or to the Failure it threw.
template <typename Work>
Result<std::invoke_result_t<Work&>> Caught(Work&& work) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
      work();
      return {};
    } else {
      return work();
    }
  } catch (const Failure& failure) {
    return Fail(failure);
  } catch (const std::bad_alloc&) {
    return Fail(OutOfMemory());
  }
}

}  // namespace vulqa::convert

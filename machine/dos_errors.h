// How the host's errors reach the program: as the codes MS-DOS and its
// run-time would have given for the same trouble.
#pragma once

#include <cstdint>

namespace vulqa {

namespace dos {
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kReadPastEnd = 100;
inline constexpr std::uint16_t kFileNotOpen = 103;
// Device errors are 150 plus the device-error number of the critical-error handler.
inline constexpr std::uint16_t kDeviceError = 150;
inline constexpr std::uint16_t kDriveNotReady = kDeviceError + 2;
inline constexpr std::uint16_t kSeekError = kDeviceError + 6;
inline constexpr std::uint16_t kGeneralFailure = kDeviceError + 12;
}  // namespace dos

// The run-time error code for a failed host file call's errno.
std::uint16_t DosErrorFromErrno(int error);

// The run-time error code for a failed open of `path` with `error`: as
// DosErrorFromErrno, but a socket (which open refuses as "no such device or
// address", as it does a device file without its device) is a file that
// cannot be read: access denied.
std::uint16_t DosErrorFromOpen(int error, const char* path);

}  // namespace vulqa

/*
 * Maps a failed call's errno to a DOS code through one switch; whatever it does not list becomes
 * kGeneralFailure (162), so no failure comes out as 0.
 */
#include "machine/dos_errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace vulqa {

std::uint16_t DosErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ETIMEDOUT:
    case EHOSTDOWN:
      return dos::kDriveNotReady;
    case ESPIPE:
      return dos::kSeekError;
    case EIO:
    default:
      return dos::kGeneralFailure;
  }
}

std::uint16_t DosErrorFromOpen(int error, const char* path) {
  struct stat info {};
  // ENXIO alone cannot tell the two cases apart, so the path is looked at again: a socket gives 5,
  // anything else, or a failing stat, 152.
  if (error == ENXIO && stat(path, &info) == 0 && S_ISSOCK(info.st_mode)) return dos::kAccessDenied;
  return DosErrorFromErrno(error);
}

}  // namespace vulqa

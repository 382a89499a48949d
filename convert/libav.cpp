/*
 * Opens the three libav libraries with dlopen and fills a table of function pointers from them,
 * once per run. Load gathers either the whole table or the text of the first thing that went
 * wrong; LoadLibav keeps that outcome in a static and hands out the table or throws the text as a
 * Failure. The sonames come from the headers' major versions, so that the pointers' types match
 * the functions they are cast from.
 */
#include "convert/libav.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "convert/failure.h"

namespace vulqa::convert {
namespace {

#define VULQA_STRING(x) #x
// The major passes through this second macro so that it is expanded first: the number is quoted,
// not the name LIBAVUTIL_VERSION_MAJOR.
#define VULQA_SONAME(library, major) "lib" library ".so." VULQA_STRING(major)
constexpr const char* kUtil = VULQA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kCodec = VULQA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kFormat = VULQA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);

// "libavcodec.so.59" is in Debian's package libavcodec59.
std::string PackageOf(const std::string& file) {
  const std::size_t so = file.find(".so.");
  return file.substr(0, so) + file.substr(so + 4);
}

struct Loaded {
  Libav functions;
  std::string error;
};

Loaded Load() {
  Loaded loaded;
  void* handles[3] = {};
  const char* files[3] = {kUtil, kCodec, kFormat};
  for (int i = 0; i < 3; ++i) {
    // Kept for the rest of the run: the functions are used until the end.
    handles[i] = dlopen(files[i], RTLD_NOW | RTLD_GLOBAL);
    if (handles[i] == nullptr) {
      loaded.error = std::string("making an MP4 needs ") + files[i] + ", which cannot be loaded (" + dlerror() +
                     "): install Debian's package " + PackageOf(files[i]) + ", or choose another kind of file";
      return loaded;
    }
  }
  auto find = [&](const char* name) -> void* {
    for (void* handle : handles) {
      if (void* symbol = dlsym(handle, name)) return symbol;
    }
    if (loaded.error.empty()) {
      loaded.error = std::string("making an MP4 needs ") + name + ", which " + kUtil + ", " + kCodec + " and " +
                     kFormat + " do not have: install their Debian packages again, or choose another kind of file";
    }
    return nullptr;
  };
#define VULQA_LIBAV_FIND(name) \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(find(VULQA_STRING(name)));
  VULQA_LIBAV_FUNCTIONS(VULQA_LIBAV_FIND)
#undef VULQA_LIBAV_FIND
  return loaded;
}

}  // namespace

const Libav& LoadLibav() {
  // A failed load is kept as well: nothing is opened again, and later calls throw the same text.
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) throw Failure(kCannotCreate, loaded.error);
  return loaded.functions;
}

std::string LibavFileNames() { return std::string(kUtil) + ", " + kCodec + ", " + kFormat; }

}  // namespace vulqa::convert

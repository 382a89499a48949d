// One run of vulqa-convert: what to read, what to make, and how.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "convert/from_image.h"
#include "convert/picture.h"

namespace vulqa::convert {

enum class Format { kPicture, kPng, kJpeg, kGif, kWebp, kMp4 };
// The format a file's name ends in (case aside), if we know it.
std::optional<Format> FormatOf(const std::string& path);

struct Job {
  std::string input, output;
  std::optional<Fit> fit;  // given or not: a palette PNG of another size is fitted only when asked
  bool dither = false;
  bool force = false;
  std::optional<double> seconds;  // length of a recording
  std::optional<double> at;       // moment of a PNG snapshot
  std::optional<std::pair<int, int>> size;

  static constexpr double kDefaultSeconds = 8.0;
  static constexpr double kMaxSeconds = 600.0;
  static constexpr double kMaxAt = 3600.0;
  static constexpr int kMaxSide = 4096;
  static constexpr int kDefaultWidth = 640, kDefaultHeight = 480;
};

// The picture the input makes, whatever its format.
using Warn = std::function<void(const std::string&)>;
Picture LoadPicture(const Job& job, const Warn& warn);

// Checks the job, makes the output and puts it in place. Throws Failure.
void Run(const Job& job, const Warn& warn);

}  // namespace vulqa::convert

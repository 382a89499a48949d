#include "convert/convert.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "convert/codecs.h"
#include "convert/failure.h"
#include "convert/files.h"
#include "convert/mp4_writer.h"
#include "convert/recorder.h"
#include "convert/webp_writer.h"

namespace vulqa::convert {

namespace {

const std::string kInputs = ".v, .png, .jpg or .jpeg";
const std::string kOutputs = ".v, .png, .gif, .webp or .mp4";

bool IsRecording(Format format) { return format == Format::kGif || format == Format::kWebp || format == Format::kMp4; }

bool EndsWith(const std::string& path, const std::string& ending) {
  if (path.size() <= ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(path[path.size() - ending.size() + i])));
    if (c != ending[i]) return false;
  }
  return true;
}

RgbaImage RgbaFromIndexed(const IndexedImage& image) {
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.reserve(image.indices.size() * 4);
  // Transparent entries are composited over black as RGBA images are, not
  // shown in the colour they hide.
  for (std::uint8_t i : image.indices) {
    const Rgb8 c = i < image.palette.size() ? image.palette[i] : Rgb8{};
    const std::uint8_t alpha = i < image.alpha.size() ? image.alpha[i] : 255;
    out.rgba.insert(out.rgba.end(), {c.red, c.green, c.blue, alpha});
  }
  return out;
}

std::size_t FrameCount(double seconds) {
  const double frames = seconds * 1000.0 / std::chrono::duration<double, std::milli>(kFrameInterval).count();
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(frames - 1e-9)));
}

void Validate(const Job& job, Format in, Format out) {
  const bool from_image = in != Format::kPicture;
  if (out == Format::kJpeg) throw FileFailure(kUsage, job.output, "cannot write JPEG; the output must end in " + kOutputs);
  if (job.seconds && !IsRecording(out)) throw Failure(kUsage, "--seconds is for a recording: a .gif, .webp or .mp4 output");
  if (job.at && out != Format::kPng) throw Failure(kUsage, "--at is for a .png output (a snapshot of the cycling)");
  if (job.size && !IsRecording(out) && !job.at) {
    throw Failure(kUsage, "--size is for a recording (.gif, .webp, .mp4) or a snapshot with --at");
  }
  if (job.size && out == Format::kMp4 && !Mp4FrameFor(job.size->first, job.size->second)) {
    throw Failure(kUsage, "--size for an .mp4 needs an even width and height (its colours are kept per 2 x 2 pixels)");
  }
  if (IsRecording(in)) throw FileFailure(kUsage, job.input, "cannot read a recording; the input must end in " + kInputs);
  if ((job.fit || job.dither) && !from_image) {
    throw Failure(kUsage, std::string(job.fit ? "--fit" : "--dither") + " is for making a picture from an image");
  }
  if (job.seconds && !(*job.seconds > 0 && *job.seconds <= Job::kMaxSeconds)) {
    throw Failure(kUsage, "--seconds must be more than 0 and at most 600");
  }
  if (job.at && !(*job.at >= 0 && *job.at <= Job::kMaxAt)) throw Failure(kUsage, "--at must be from 0 to 3600 seconds");
}

}  // namespace

std::optional<Format> FormatOf(const std::string& path) {
  if (EndsWith(path, ".v")) return Format::kPicture;
  if (EndsWith(path, ".png")) return Format::kPng;
  if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg") || EndsWith(path, ".jpe")) return Format::kJpeg;
  if (EndsWith(path, ".gif")) return Format::kGif;
  if (EndsWith(path, ".webp")) return Format::kWebp;
  if (EndsWith(path, ".mp4")) return Format::kMp4;
  return std::nullopt;
}

Picture LoadPicture(const Job& job, const Warn& warn) {
  const std::optional<Format> format = FormatOf(job.input);
  InputFile file(job.input);
  if (format == Format::kPicture) {
    // One byte past the picture tells whether more follow.
    std::vector<std::uint8_t> bytes = ReadUpTo(file, kPictureBytes + 1);
    const bool longer = bytes.size() > kPictureBytes;
    bytes.resize(std::min(bytes.size(), kPictureBytes));
    std::string warning;
    Picture picture = PictureFromBytes(bytes, job.input, warning);
    if (longer) {
      const std::uint64_t size = file.ReportedSize();
      warn(job.input + ": longer than a picture (" +
           (size > kPictureBytes ? std::to_string(size) + " bytes" : "more than " + std::to_string(kPictureBytes)) +
           "); only its first " + std::to_string(kPictureBytes) + " are used");
    }
    return picture;
  }
  ImageOptions options;
  options.fit = job.fit.value_or(Fit::kContain);
  options.dither = job.dither;
  if (format == Format::kPng) {
    std::variant<IndexedImage, RgbaImage> image = DecodePng(file, job.input);
    if (auto* indexed = std::get_if<IndexedImage>(&image)) {
      const bool exact = indexed->width == PictureWidth && indexed->height == PictureHeight;
      if (exact || !job.fit) {
        if (exact && job.dither) warn(job.input + ": a 320 x 200 palette PNG keeps its indices; --dither does nothing");
        return PictureFromIndexed(*indexed, job.input);
      }
      return PictureFromImage(RgbaFromIndexed(*indexed), options);
    }
    return PictureFromImage(std::get<RgbaImage>(image), options);
  }
  if (format == Format::kJpeg) {
    const RgbaImage image = DecodeJpeg(file, job.input, [&](int w, int h) { return AllowedReduction(w, h, options.fit); });
    return PictureFromImage(image, options);
  }
  throw FileFailure(kUsage, job.input, "cannot read a recording; the input must end in " + kInputs);
}

void Run(const Job& job, const Warn& warn) {
  const std::optional<Format> in = FormatOf(job.input);
  if (!in) throw FileFailure(kUsage, job.input, "unknown kind of file; the input must end in " + kInputs);
  const std::optional<Format> out = FormatOf(job.output);
  if (!out) throw FileFailure(kUsage, job.output, "unknown kind of file; the output must end in " + kOutputs);
  Validate(job, *in, *out);

  const Picture picture = LoadPicture(job, warn);
  const int width = job.size ? job.size->first : IsRecording(*out) ? Job::kDefaultWidth : PictureWidth;
  const int height = job.size ? job.size->second : IsRecording(*out) ? Job::kDefaultHeight : PictureHeight;
  const std::size_t frames = FrameCount(job.seconds.value_or(Job::kDefaultSeconds));
  // A picture or an image of it is made in memory and written whole; the
  // recordings are written as they are made, so their size is estimated, so
  // that a file system without room refuses them before anything is written.
  std::vector<std::uint8_t> made;
  std::uint64_t estimate = 0;
  if (*out == Format::kPicture) {
    made = PictureBytes(picture);
    estimate = made.size();
  } else if (*out == Format::kPng && !job.at) {
    std::string warning;
    const IndexedImage image = IndexedFromPicture(picture, warning);
    if (!warning.empty()) warn(job.input + ": " + warning);
    made = EncodePng(image);
    estimate = made.size();
  } else if (*out == Format::kPng) {
    estimate = SnapshotPngBytes(width, height);
  } else if (*out == Format::kGif) {
    estimate = CyclingGifBytes(picture, frames, width, height);
  } else if (*out == Format::kWebp) {
    estimate = CyclingWebpBytes(picture, frames, width, height);
  } else {
    estimate = CyclingMp4Bytes(picture, frames, width, height);
  }

  OutputFile file(job.output, job.force, estimate, *out == Format::kMp4);
  const auto write = [&file](std::span<const std::uint8_t> bytes) { file.Write(bytes); };
  if (IsRecording(*out)) {
    Progress bar("recording " + job.output);
    const auto progress = [&bar](double f) { bar.Update(f); };
    if (*out == Format::kGif) WriteCyclingGif(picture, frames, width, height, write, progress);
    if (*out == Format::kWebp) WriteCyclingWebp(picture, frames, width, height, write, progress);
    // The muxer writes the file itself: it reads it back to put the index first.
    if (*out == Format::kMp4) WriteCyclingMp4(picture, frames, width, height, file.TemporaryPath(), job.output, progress);
  } else if (job.at) {
    Progress bar("snapshot " + job.output);
    const auto at = std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(*job.at));
    write(EncodePng(Snapshot(picture, at, width, height, [&bar](double f) { bar.Update(f); })));
  } else {
    write(made);
  }
  file.Commit();
}

}  // namespace vulqa::convert

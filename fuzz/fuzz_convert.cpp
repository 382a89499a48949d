// vulqa-convert's run from end to end, on real files in a folder of its own:
// any bytes as IN, named as a picture, a PNG or a JPEG, made into a picture,
// a palette PNG, a snapshot or a short GIF, with or without --fit,
// --dither and --force, onto no output or an old one.
//
// Properties: the run ends done, or refuses with 64 (options the kinds do
// not take) or 65 (an input of no use) and a message that names what is
// wrong; done, OUT is a whole file of its kind (a picture of 64768 bytes, a
// PNG or GIF by its signature); refused, OUT is as it was (missing, or the
// old file byte for byte); either way IN is as it was and nothing else is
// left in the folder (no temporary file).
//
// Uses: the converter's convert.h (Run), failure.h.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "convert/failure.h"
#include "fuzz/check.h"

namespace vulqa::fuzz {
namespace {

namespace fs = std::filesystem;
using namespace vulqa::convert;

constexpr std::size_t kWholePicture = 768 + 64000;  // a palette, then 320 x 200 pixels
// Images whose headers announce more pixels than these are left out: the
// readers take them, but a run would take seconds.
constexpr std::uint64_t kMostPngPixels = std::uint64_t{1} << 20;
constexpr std::uint64_t kMostJpegPixels = std::uint64_t{1} << 22;

std::uint32_t BigEndian(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The size a PNG's header or a JPEG's frame header announces, 0 if none is found.
std::uint64_t AnnouncedPixels(const std::string& b) {
  if (b.size() >= 24 && b.compare(0, 2, "\x89P") == 0) return std::uint64_t{BigEndian(b, 16, 4)} * BigEndian(b, 20, 4);
  for (std::size_t at = 2; at + 9 < b.size();) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return 0;
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return std::uint64_t{BigEndian(b, at + 5, 2)} * BigEndian(b, at + 7, 2);
    }
    at += 2 + BigEndian(b, at + 2, 2);
  }
  return 0;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(out.good(), "the fuzz input cannot be written to its file");
}

// The folder's name, kept where the exit handler still finds it after the
// path object has gone.
char folder_name[4096];

const fs::path& Folder() {
  static const fs::path folder = [] {
    const std::string name = (fs::temp_directory_path() / "vulqa-fuzz-convert-XXXXXX").string();
    Check(name.size() < sizeof folder_name, "the temporary folder's name is too long");
    name.copy(folder_name, name.size());
    Check(mkdtemp(folder_name) != nullptr, "no folder for the runs");
    // Emptied after every run; gone when the fuzzer ends.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder_name, ignored);
    });
    return fs::path(folder_name);
  }();
  return folder;
}

}  // namespace
}  // namespace vulqa::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vulqa::fuzz;
  using vulqa::convert::ExitCode;
  Input input(data, size);
  const int in_kind = input.Upto(3), out_kind = input.Upto(3), options = input.Byte();
  std::string bytes = input.Rest();
  static const char* const kInEndings[] = {".v", ".png", ".jpg", ".jpeg"};
  static const char* const kOutEndings[] = {".v", ".png", ".png", ".gif"};
  if (in_kind == 0 && (options & 0x10) != 0 && !bytes.empty()) {
    // A picture's length and more, from the input's bytes over again.
    const std::string pattern = bytes;
    bytes.clear();
    while (bytes.size() < kWholePicture + (options >> 5)) bytes += pattern;
    bytes.resize(kWholePicture + (options >> 5));
  }
  if (AnnouncedPixels(bytes) > (bytes.compare(0, 2, "\x89P") == 0 ? kMostPngPixels : kMostJpegPixels)) return 0;

  const fs::path in = Folder() / (std::string("in") + kInEndings[in_kind]);
  const fs::path out = Folder() / (std::string("out") + kOutEndings[out_kind]);
  WriteAll(in, bytes);
  const bool old = (options & 0x08) != 0;
  const std::string old_bytes = "old output";
  if (old) WriteAll(out, old_bytes);

  Job job;
  job.input = in.string();
  job.output = out.string();
  job.quiet = true;
  job.force = (options & 0x04) != 0;
  job.dither = (options & 0x02) != 0;
  if (options & 0x01) job.fit = options & 0x40 ? Fit::kCover : Fit::kContain;
  if (out_kind == 2) job.at = (options >> 4) * 0.37;
  if (out_kind == 3) {
    job.seconds = 0.04;
    job.size = std::pair{8, 6};
  }
  std::vector<std::string> warnings;
  const vulqa::convert::Result<> ran = Run(job, [&](const std::string& w) { warnings.push_back(w); });

  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Folder())) names.push_back(entry.path().filename().string());
  Check(ReadAll(in) == bytes, "the run changed its input");
  if (ran) {
    Check(!old || job.force, "an old output replaced without --force");
    const std::string made = ReadAll(out);
    if (out_kind == 0) Check(made.size() == kWholePicture, "a picture that is not 64768 bytes");
    if (out_kind == 1 || out_kind == 2) Check(made.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0, "a PNG without its signature");
    if (out_kind == 3) Check(made.compare(0, 6, "GIF89a") == 0 && made.back() == ';', "a GIF without its signature or end");
    Check(names.size() == 2, "more left in the folder than IN and OUT");
  } else {
    const ExitCode code = ran.Error().Code();
    const std::string what = ran.Error().what();
    Check(code == kUsage || code == kBadData || (code == kCannotCreate && old && !job.force),
          [&] { return "refused with " + std::to_string(code) + ": " + what; });
    if (code == kBadData) Check(what.starts_with(in.string() + ": "), [&] { return "a refusal that does not name IN: " + what; });
    if (old) {
      Check(ReadAll(out) == old_bytes, "a refused run changed the old output");
    } else {
      Check(!fs::exists(fs::symlink_status(out)), "a refused run left an output");
    }
    Check(names.size() == (old ? 2u : 1u), [&] { return "a refused run left " + std::to_string(names.size()) + " files"; });
  }
  fs::remove(in);
  fs::remove(out);
  return 0;
}

// vulqa-convert IN OUT: pictures for the presenter from images, and images
// and recordings from pictures. The kinds of file come from their names.
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "convert/codecs.h"
#include "convert/convert.h"
#include "convert/failure.h"
#include "convert/files.h"
#include "convert/mp4_writer.h"
#include "convert/webp_writer.h"

namespace {

using namespace vulqa::convert;

constexpr char kHelp[] = R"(Usage: vulqa-convert [OPTION]... IN OUT
Makes a picture for vulqa from an image, or an image or recording from a picture.
The kind of each file comes from the end of its name:

  photo.jpg|.jpeg|.png  vulqa.v     a picture from an image: fitted to the 4:3 screen,
                                    253 colours ordered so that the cycling flows
  drawing.png           vulqa.v     a 320 x 200 palette PNG, every index and colour kept
  vulqa.v               picture.png the picture as a palette PNG, exactly
  vulqa.v               cycling.gif the colour cycling as the presenter shows it: a GIF,
                      cycling.webp  an animated WebP (lossless, far smaller), or
                      cycling.mp4   an H.264 video (for sites that take only video)
  vulqa.v               moment.png  --at SECONDS: one moment of the cycling

Options:
      --fit contain|cover  contain (default): the whole image, black bars around it;
                           cover: the whole screen, the image cropped. A palette PNG
                           that is not 320 x 200 is fitted only with --fit.
      --dither             diffuse the error of the reduced colours
      --seconds SECONDS    length of a recording (default 8; a frame every 20 ms)
      --at SECONDS         the moment of the cycling a .png snapshot shows
      --size WxH           size of a recording (default 640x480; even for .mp4)
                           or of a snapshot (default 320x200)
  -f, --force              replace OUT if it exists
  -h, --help               show this help and end
  -V, --version            show the version and end

Exit codes: 0 done, 64 wrong usage, 65 input not usable, 66 input missing or
unreadable, 73 output cannot be made, 74 read or write error.
)";

double Seconds(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    throw Failure(kUsage, std::string(option) + " needs a number of seconds, not \"" + text + "\"");
  }
  return value;
}

std::pair<int, int> Size(const char* text) {
  int width = 0, height = 0;
  char x = 0, rest = 0;
  if (std::sscanf(text, "%d%c%d%c", &width, &x, &height, &rest) != 3 || (x != 'x' && x != 'X') || width < 1 ||
      height < 1 || width > Job::kMaxSide || height > Job::kMaxSide) {
    throw Failure(kUsage, std::string("--size needs WIDTHxHEIGHT, each 1 to 4096, not \"") + text + "\"");
  }
  return {width, height};
}

Job ParseArguments(int argc, char** argv, bool& done) {
  enum { kFit = 256, kDither, kSeconds, kAt, kSize };
  static const option options[] = {
      {"fit", required_argument, nullptr, kFit},         {"dither", no_argument, nullptr, kDither},
      {"seconds", required_argument, nullptr, kSeconds}, {"at", required_argument, nullptr, kAt},
      {"size", required_argument, nullptr, kSize},       {"force", no_argument, nullptr, 'f'},
      {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  Job job;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":fhV", options, nullptr)) != -1) {
    switch (c) {
      case kFit:
        if (std::string(optarg) == "contain") {
          job.fit = Fit::kContain;
        } else if (std::string(optarg) == "cover") {
          job.fit = Fit::kCover;
        } else {
          throw Failure(kUsage, std::string("--fit must be contain or cover, not \"") + optarg + "\"");
        }
        break;
      case kDither: job.dither = true; break;
      case kSeconds: job.seconds = Seconds("--seconds", optarg); break;
      case kAt: job.at = Seconds("--at", optarg); break;
      case kSize: job.size = Size(optarg); break;
      case 'f': job.force = true; break;
      case 'h':
        std::fputs(kHelp, stdout);
        done = true;
        return job;
      case 'V':
        std::printf("vulqa-convert %s (%s, %s, %s)\n", VULQA_VERSION, CodecVersions().c_str(), WebpVersion().c_str(),
                    LibavVersion().c_str());
        done = true;
        return job;
      case ':': throw Failure(kUsage, std::string(argv[optind - 1]) + " needs a value");
      default:
        throw Failure(kUsage, "unknown option " + std::string(optopt != 0 ? std::string("-") + char(optopt) : argv[optind - 1]));
    }
  }
  if (argc - optind != 2) throw Failure(kUsage, argc - optind < 2 ? "needs IN and OUT" : "takes only IN and OUT");
  job.input = argv[optind];
  job.output = argv[optind + 1];
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  InstallInterruptCleanup();
  const auto warn = [](const std::string& message) { std::fprintf(stderr, "vulqa-convert: warning: %s\n", message.c_str()); };
  try {
    bool done = false;
    const Job job = ParseArguments(argc, argv, done);
    if (done) return std::fflush(stdout) == 0 ? kOk : kIoError;
    Run(job, warn);
    return kOk;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "vulqa-convert: %s\n", failure.what());
    if (failure.Code() == kUsage) std::fputs("Try 'vulqa-convert --help' for more.\n", stderr);
    return failure.Code();
  } catch (const std::bad_alloc&) {
    std::fputs("vulqa-convert: not enough memory for this image\n", stderr);
    return kBadData;
  }
}

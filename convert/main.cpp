// vulqa-convert IN OUT: pictures for the presenter from images, and images
// and recordings from pictures. The kinds of file come from their names,
// from --to, or for standard input from its first bytes.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/printable.h"
#include "convert/convert.h"
#include "convert/failure.h"
#include "convert/files.h"
#include "convert/kinds.h"

namespace {

using namespace vulqa::convert;

// The help: its table of conversions from the rows of the kinds, so that a
// kind added there is shown here.
std::string Help() {
  std::string help = R"(Usage: vulqa-convert [OPTION]... IN OUT
Makes a picture for vulqa from an image, or an image or recording from a picture.
The kind of each file comes from the end of its name. - as IN is standard input,
its kind told from its first bytes; - as OUT is standard output, its kind given
with --to:

)";
  char line[160];
  for (const Kind& kind : Kinds()) {
    for (const HelpLine& h : kind.help) {
      std::snprintf(line, sizeof line, "  %-22.*s%-14.*s%.*s\n", static_cast<int>(h.in.size()), h.in.data(),
                    static_cast<int>(h.out.size()), h.out.data(), static_cast<int>(h.text.size()), h.text.data());
      help += line;
    }
  }
  help += R"(
Options:
      --fit contain|cover  contain (default): the whole image, black bars around it;
                           cover: the whole screen, the image cropped. A palette PNG
                           that is not 320 x 200 is fitted only with --fit.
      --dither             diffuse the error of the reduced colours
      --seconds SECONDS    length of a recording (default 8; a frame every 20 ms)
      --at SECONDS         the moment of the cycling a .png snapshot shows
      --size WxH           size of a recording (default 640x480; even for .mp4)
                           or of a snapshot (default 320x200)
      --to KIND            the kind of OUT, for - or a name without its ending:
                           )" + WrittenNames() + R"(
  -q, --quiet              no progress bar
  -f, --force              replace OUT if it exists
  -h, --help               show this help and end
  -V, --version            show the version and end

Exit codes: 0 done, 64 wrong usage, 65 input not usable, 66 input missing or
unreadable, 73 output cannot be made, 74 read or write error.
)";
  return help;
}

Result<double> Seconds(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    return Fail(Failure(kUsage, std::string(option) + " needs a number of seconds, not \"" + text + "\""));
  }
  return value;
}

// A side of --size: digits only, 1 to kMaxSide. Read with from_chars, which
// refuses a number past an int, where sscanf's %d would wrap it
// (4294967296640 read as 640) and take a sign or spaces before it.
bool Side(std::string_view digits, int& side) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), side);
  return error == std::errc() && end == digits.data() + digits.size() && side >= 1 && side <= Job::kMaxSide;
}

Result<std::pair<int, int>> Size(const char* text) {
  const std::string_view size = text;
  const std::size_t x = size.find_first_of("xX");
  int width = 0, height = 0;
  if (x == std::string_view::npos || !Side(size.substr(0, x), width) || !Side(size.substr(x + 1), height)) {
    return Fail(Failure(kUsage, std::string("--size needs WIDTHxHEIGHT, each 1 to 4096, not \"") + text + "\""));
  }
  return std::pair{width, height};
}

enum { kFit = 256, kDither, kSeconds, kAt, kSize, kTo };
const option kOptions[] = {
    {"fit", required_argument, nullptr, kFit},         {"dither", no_argument, nullptr, kDither},
    {"seconds", required_argument, nullptr, kSeconds}, {"at", required_argument, nullptr, kAt},
    {"size", required_argument, nullptr, kSize},       {"to", required_argument, nullptr, kTo},
    {"quiet", no_argument, nullptr, 'q'},              {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},               {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// What is wrong with an option getopt did not take: a long one given a value
// it does not take, shortened so that it could be several, or unknown.
std::string OptionMistake(const std::string& given, int short_option) {
  // A file whose name begins with - is taken for options; one with an
  // ending (or a folder) is more likely a file than a mistyped option.
  const std::string file_hint = given.find_first_of("./") == std::string::npos
                                    ? ""
                                    : " (for a file named " + given + ", give ./" + given + " or put -- before it)";
  if (given.rfind("--", 0) != 0) return "unknown option -" + std::string(1, static_cast<char>(short_option)) + file_hint;
  const std::size_t equals = given.find('=');
  const std::string name = given.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
  std::vector<const option*> matches;
  for (const option* o = kOptions; o->name != nullptr; ++o) {
    if (name == o->name) {
      matches = {o};
      break;
    }
    if (!name.empty() && std::strncmp(o->name, name.c_str(), name.size()) == 0) matches.push_back(o);
  }
  if (matches.size() == 1 && matches.front()->has_arg == no_argument && equals != std::string::npos) {
    return "--" + std::string(matches.front()->name) + " takes no value (give it alone), not \"" + given + "\"";
  }
  if (matches.size() > 1) {
    std::string names;
    for (std::size_t i = 0; i < matches.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == matches.size() ? " or " : ", ") + std::string("--") + matches[i]->name;
    }
    return "--" + name + " could be " + names + "; give more of its name";
  }
  return "unknown option " + given + file_hint;
}

// The job the command line asks for; none when it asked for the help or
// the version, which are shown here.
Result<std::optional<Job>> ParseArguments(int argc, char** argv) {
  Job job;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, argv, ":qfhV", kOptions, nullptr)) != -1) {
    switch (c) {
      case kFit:
        if (std::string(optarg) == "contain") {
          job.fit = Fit::kContain;
        } else if (std::string(optarg) == "cover") {
          job.fit = Fit::kCover;
        } else {
          return Fail(Failure(kUsage, std::string("--fit must be contain or cover, not \"") + optarg + "\""));
        }
        break;
      case kDither: job.dither = true; break;
      case kSeconds:
      case kAt: {
        const Result<double> seconds = Seconds(c == kSeconds ? "--seconds" : "--at", optarg);
        if (!seconds) return Fail(seconds.Error());
        (c == kSeconds ? job.seconds : job.at) = *seconds;
        break;
      }
      case kSize: {
        const Result<std::pair<int, int>> size = Size(optarg);
        if (!size) return Fail(size.Error());
        job.size = *size;
        break;
      }
      case kTo:
        job.to = KindNamed(optarg);
        if (job.to == nullptr) {
          return Fail(Failure(kUsage, "--to must be " + WrittenNames() + ", not \"" + optarg + "\""));
        }
        break;
      case 'q': job.quiet = true; break;
      case 'f': job.force = true; break;
      case 'h':
        std::fputs(Help().c_str(), stdout);
        return std::optional<Job>();
      case 'V':
        std::printf("vulqa-convert %s (%s)\n", VULQA_VERSION, LibraryVersions().c_str());
        return std::optional<Job>();
      case ':': return Fail(Failure(kUsage, std::string(argv[optind - 1]) + " needs a value"));
      default: {
        // The argument getopt stopped in: the one at optind while it is part
        // way through it ("-x.jpg"), else the one before.
        const char* in = argv[optind - 1];
        if (optopt != 0 && optind < argc && argv[optind][0] == '-' && argv[optind][1] != '-' &&
            std::strchr(argv[optind] + 1, optopt) != nullptr) {
          in = argv[optind];
        }
        return Fail(Failure(kUsage, OptionMistake(in, optopt)));
      }
    }
  }
  if (argc - optind != 2) {
    return Fail(Failure(kUsage, argc - optind < 2 ? "needs IN and OUT" : "takes only IN and OUT"));
  }
  job.input = argv[optind];
  job.output = argv[optind + 1];
  return std::optional<Job>(std::move(job));
}

// The failure as the command reports it; its exit code.
int Report(const Failure& failure) {
  // The message names files and arguments as they were given: shown with
  // no control in them.
  std::fprintf(stderr, "vulqa-convert: %s\n", vulqa::Printable(failure.what()).c_str());
  if (failure.Code() == kUsage) std::fputs("Try 'vulqa-convert --help' for more.\n", stderr);
  return failure.Code();
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output or error closed by whoever started us would be the
  // number the next open() takes, and a warning would be written into the
  // output file. Each is held by /dev/null, opened for reading only, so that
  // writing to it fails as writing to a closed one does. (Standard input
  // closed is refused as it is, and is never written.)
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held < 0) return kIoError;
    if (held != fd) {
      const bool moved = dup2(held, fd) == fd;
      close(held);
      if (!moved) return kIoError;
    }
  }
  InstallInterruptCleanup();
  const auto warn = [](const std::string& message) {
    std::fprintf(stderr, "vulqa-convert: warning: %s\n", vulqa::Printable(message).c_str());
  };
  // The command line and the help are a few short strings; memory running
  // out there (or anywhere outside the steps, which catch their own) is
  // reported as the steps report it.
  try {
    const Result<std::optional<Job>> job = ParseArguments(argc, argv);
    if (!job) return Report(job.Error());
    if (!*job) return std::fflush(stdout) == 0 ? kOk : kIoError;
    if (const Result<> ran = Run(**job, warn); !ran) return Report(ran.Error());
    return kOk;
  } catch (const std::bad_alloc&) {
    return Report(OutOfMemory());
  }
}

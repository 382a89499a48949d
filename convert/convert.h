// One run of vulqa-convert: what to read, what to make, and how.
//
// Every kind of file it reads or writes is one row of the table in
// convert/kinds.cpp: its --to word and endings, the signature that tells it
// on standard input, its reader or its writer (with an estimate of the
// writer's size), and its libraries. What the command knows of the kinds
// comes from those rows: the checks of the command line below, --to,
// --version, the help (convert/main.cpp) and the shell completions (filled
// in at build time by convert/make_completions.cpp from docs/*.in).
//
// STEP BY STEP: adding a format that is written
//
//   1. Its writer and estimate, in a file of its own (convert/NAME_writer.cpp,
//      with NAME_writer.h, as webp_writer.* are), of the one signature every
//      writer has (convert/sink.h):
//
//        void WriteCyclingNAME(const WriteRequest& request, Sink& sink, const ProgressFn& progress);
//        std::uint64_t CyclingNAMEBytes(const WriteRequest& request);
//
//      A recording runs the presenter with RecordCycling (convert/recorder.h)
//      and makes a frame of each adapter it is handed; the bytes go to
//      `sink` in order, and progress(k / frames) drives the bar. A writer
//      that goes back into what it wrote (the MP4 muxer does) uses
//      Sink::Seek and Sink::ReadAt, and sets `seeks` in its row.
//   2. The file in convert/CMakeLists.txt, its library found there
//      (pkg_check_modules) and linked, and its Debian package in
//      tools/install-deps.
//   3. Its row in the table in convert/kinds.cpp: name (--to's word), title,
//      endings, signature, write, estimate, recording (takes --seconds and
//      --size) or snapshot (takes --at), seeks, size_refused (why a --size
//      cannot be made, if some cannot), libraries (a function giving
//      "libNAME 1.2.3" for --version) and its lines of the help. The row's
//      place is its place in the help, the messages and --version.
//   4. Nothing else in the code: Run below finds the row by OUT's ending or
//      --to, checks the options against it, and calls its writer.
//   5. Its words: the kind in the README ("Making your own picture") and in
//      docs/vulqa-convert.1.in; the completions take the new ending as they
//      are built.
//   6. A test in tests/recordings_test.cpp that decodes it with the
//      library's own reader and holds every frame against the presenter's
//      (PresenterFrames), and its estimate against its size; the command's
//      cases (a full disk, Ctrl-C) take it by adding its name to their lists.
//
// A format that is read gives its row `read` (a function from the InputFile
// and the Job to the Picture), `image` when it is fitted as a photo (it
// takes --fit and --dither) and, for standard input, `signature`.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "convert/failure.h"
#include "convert/from_image.h"
#include "convert/picture.h"
#include "convert/sink.h"

namespace vulqa::convert {

struct Kind;

struct Job {
  std::string input, output;  // "-": standard input, standard output
  const Kind* to = nullptr;   // the output's kind, given with --to rather than by its name
  std::optional<Fit> fit;     // given or not: a palette PNG of another size is fitted only when asked
  bool dither = false;
  bool force = false;
  bool quiet = false;             // no progress bar
  std::optional<double> seconds;  // length of a recording
  std::optional<double> at;       // moment of a PNG snapshot
  std::optional<std::pair<int, int>> size;

  static constexpr double kDefaultSeconds = 8.0;
  static constexpr double kMaxSeconds = 600.0;
  static constexpr double kMaxAt = 3600.0;
  static constexpr int kMaxSide = 4096;
  static constexpr int kDefaultWidth = 640, kDefaultHeight = 480;
};

// A run's steps, each giving its value or the Failure that ends the run
// (convert/failure.h says how failing goes).

// The job's kinds and options against each other, before anything is read:
// the kind of the output.
Result<const Kind*> CheckJob(const Job& job);
// The picture the input makes, whatever its kind: by its name, or for
// standard input by its first bytes.
Result<Picture> LoadPicture(const Job& job, const Warn& warn);
// `picture` made into the output of kind `out` (CheckJob's) and put in place.
Result<> WriteOutput(const Job& job, const Kind& out, const Picture& picture, const Warn& warn);

// The three steps in turn: the job checked, the output made and put in place.
Result<> Run(const Job& job, const Warn& warn);

}  // namespace vulqa::convert

/*
 * Carries out one conversion job: it settles the kinds of the input and output, refuses options
 * that do not fit them, loads a Picture and hands it to the output kind's writer. Run takes these
 * steps in order, stopping at the first failure. A Kind's flags and function pointers (read,
 * write, size_refused, estimate) drive the decisions, so no format is named in the control flow.
 * Checks return their failures as a Result, while the file and codec layers throw theirs, which
 * Caught turns into a Result at each boundary.
 */
#include "convert/convert.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "convert/failure.h"
#include "convert/files.h"
#include "convert/kinds.h"
#include "convert/recorder.h"

namespace vulqa::convert {

namespace {

// The first endings of the kinds that `wanted` picks, joined by `between`
// ("a, b or c" when `between` is empty).
std::string EndingsWhere(bool (*wanted)(const Kind&), const std::string& between = "") {
  std::vector<std::string> endings;
  for (const Kind& kind : Kinds()) {
    // Takes front() unchecked, so a kind picked here must have at least one ending.
    if (wanted(kind)) endings.emplace_back(kind.endings.front());
  }
  std::string out;
  for (std::size_t i = 0; i < endings.size(); ++i) {
    // A given separator wins everywhere; otherwise the last gap gets " or " and earlier ones a
    // comma. Three endings give "a, b or c", two give "a or b".
    if (i > 0) out += !between.empty() ? between : i + 1 == endings.size() ? " or " : ", ";
    out += endings[i];
  }
  return out;
}

bool IsRecording(const Kind& kind) { return kind.recording; }
bool IsSnapshot(const Kind& kind) { return kind.snapshot; }

std::size_t FrameCount(double seconds) {
  // The division is done in floating point so that a part of a frame survives to be rounded up. If
  // the interval were 40 ms, 1 second would give 25 frames and 1.01 seconds 25.25, hence 26.
  const double frames = seconds * 1000.0 / std::chrono::duration<double, std::milli>(kFrameInterval).count();
  // The small subtraction keeps a whole count that rounding left a hair too high, such as
  // 25.0000000001, from gaining a frame. A duration so short that the subtraction brings it to
  // zero still gets one frame.
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(frames - 1e-9)));
}

// --to decides when it is given, even for a name with an unknown ending, but a known ending that
// disagrees with it is refused.
Result<const Kind*> OutputKind(const Job& job) {
  const Kind* named = job.output == kStandardStream ? nullptr : KindOfName(job.output);
  if (job.to != nullptr) {
    // Kinds are compared by address, so job.to has to point at the same entry that KindOfName
    // returns.
    if (named != nullptr && named != job.to) {
      return Fail(FileFailure(kUsage, job.output,
                              "ends in " + std::string(named->endings.front()) + ", but --to gives " +
                                  std::string(job.to->name) + "; give the name of a ." + std::string(job.to->name) +
                                  " file, or leave --to out"));
    }
    return job.to;
  }
  if (job.output == kStandardStream) {
    return Fail(Failure(kUsage, "- as OUT (standard output) has no name to tell its kind: give --to KIND, with KIND " +
                                    WrittenNames()));
  }
  if (named == nullptr) {
    return Fail(FileFailure(kUsage, job.output, "unknown kind of file; the output must end in " + WrittenEndings()));
  }
  return named;
}

Result<> CheckOutput(const Job& job, const Kind& out) {
  if (out.write == nullptr) {
    return Fail(FileFailure(kUsage, job.output,
                            "cannot write " + std::string(out.title) + "; the output must end in " + WrittenEndings()));
  }
  if (job.seconds && !out.recording) {
    return Fail(Failure(kUsage, "--seconds is for a recording: a " + EndingsWhere(IsRecording) + " output"));
  }
  if (job.at && !out.snapshot) {
    return Fail(Failure(kUsage, "--at is for a " + EndingsWhere(IsSnapshot) + " output (a snapshot of the cycling)"));
  }
  // The check above has already tied --at to snapshot kinds, so job.at alone is enough here to let
  // a snapshot through.
  if (job.size && !out.recording && !job.at) {
    return Fail(
        Failure(kUsage, "--size is for a recording (" + EndingsWhere(IsRecording, ", ") + ") or a snapshot with --at"));
  }
  // size_refused is optional; where a kind has it, null means the size is accepted and a string is
  // the reason it is not.
  if (job.size && out.size_refused != nullptr) {
    if (const char* why = out.size_refused(job.size->first, job.size->second)) return Fail(Failure(kUsage, why));
  }
  return {};
}

// What the input's kind allows. `name` is the input as messages give it.
Result<> CheckInput(const Job& job, const Kind& in, const std::string& name, bool standard) {
  // The same refusal is bad data on standard input, whose kind was told from its bytes, but a
  // usage error for a named file, whose ending gave it away.
  if (in.read == nullptr) {
    if (standard) {
      return Fail(FileFailure(kBadData, name,
                              "is " + WithArticle(in.title) +
                                  ", a recording, which cannot be read; the input must be a " +
                                  "picture, a PNG or a JPEG"));
    }
    return Fail(FileFailure(kUsage, name, "cannot read a recording; the input must end in " + ReadEndings()));
  }
  if ((job.fit || job.dither) && !in.image) {
    return Fail(Failure(kUsage, std::string(job.fit ? "--fit" : "--dither") + " is for making a picture from an image"));
  }
  return {};
}

Result<> CheckRanges(const Job& job) {
  // Written as a negated range so that a NaN, which fails every comparison, is refused too.
  if (job.seconds && !(*job.seconds > 0 && *job.seconds <= Job::kMaxSeconds)) {
    return Fail(Failure(kUsage, "--seconds must be more than 0 and at most 600"));
  }
  if (job.at && !(*job.at >= 0 && *job.at <= Job::kMaxAt)) {
    return Fail(Failure(kUsage, "--at must be from 0 to 3600 seconds"));
  }
  return {};
}

// The kind of a named input, by its ending.
Result<const Kind*> NamedInputKind(const std::string& input) {
  const Kind* in = KindOfName(input);
  if (in == nullptr) {
    return Fail(FileFailure(kUsage, input, "unknown kind of file; the input must end in " + ReadEndings()));
  }
  return in;
}

}  // namespace

// Looks only at the job, reading no input. The kind of standard input is unknown until its bytes
// arrive, so its check waits for LoadPicture.
Result<const Kind*> CheckJob(const Job& job) {
  const Kind* in = nullptr;
  if (job.input != kStandardStream) {
    const Result<const Kind*> named = NamedInputKind(job.input);
    if (!named) return Fail(named.Error());
    in = *named;
  }
  const Result<const Kind*> out = OutputKind(job);
  if (!out) return out;
  if (Result<> checked = CheckOutput(job, **out); !checked) return Fail(checked.Error());
  if (in != nullptr) {
    if (Result<> checked = CheckInput(job, *in, job.input, false); !checked) return Fail(checked.Error());
  }
  if (Result<> checked = CheckRanges(job); !checked) return Fail(checked.Error());
  // Text kinds may go to a terminal; isatty gives 1 only for one, so pipes and redirected files
  // pass.
  if (job.output == kStandardStream && (*out)->binary && isatty(STDOUT_FILENO) == 1) {
    return Fail(FileFailure(kCannotCreate, kStandardOutputName,
                            "is a terminal, and " + WithArticle((*out)->title) +
                                " is not text: redirect it to a file (> out" + std::string((*out)->endings.front()) +
                                ") or pipe it into another program"));
  }
  return out;
}

Result<Picture> LoadPicture(const Job& job, const Warn& warn) {
  // InputFile and the readers below it throw their Failures (failure.h).
  std::optional<InputFile> file;
  if (Result<> opened = Caught([&] { file.emplace(job.input); }); !opened) return Fail(opened.Error());
  const Kind* in = nullptr;
  if (file->Standard()) {
    Result<const Kind*> told = Caught([&] { return &KindOfBytes(file->Peek(LongestSignature())); });
    if (!told) return Fail(told.Error());
    in = *told;
    if (Result<> checked = CheckInput(job, *in, file->Path(), true); !checked) return Fail(checked.Error());
  } else {
    const Result<const Kind*> named = NamedInputKind(job.input);
    if (!named) return Fail(named.Error());
    in = *named;
    // Run has made this check already through CheckJob; here it also keeps in->read from being
    // called while null when LoadPicture is used by itself.
    if (Result<> checked = CheckInput(job, *in, job.input, false); !checked) return Fail(checked.Error());
  }
  return Caught([&] { return in->read(*file, job, warn); });
}

// Expects a job and kind that passed CheckJob, since out.write and out.estimate are called without
// a null test.
Result<> WriteOutput(const Job& job, const Kind& out, const Picture& picture, const Warn& warn) {
  const bool to_standard = job.output == kStandardStream;
  const bool sized = out.recording;
  // An explicit --size wins; without one a recording takes the job's defaults and a snapshot the
  // picture's own size. The frame count is filled in for snapshots as well.
  WriteRequest request{
      .picture = picture,
      .frames = FrameCount(job.seconds.value_or(Job::kDefaultSeconds)),
      .width = job.size ? job.size->first : sized ? Job::kDefaultWidth : PictureWidth,
      .height = job.size ? job.size->second : sized ? Job::kDefaultHeight : PictureHeight,
      // The nearest nanosecond: cut off, the seconds' binary fraction would
      // put a moment just past a key test before it.
      .at = job.at ? std::optional(std::chrono::round<Clock::Duration>(std::chrono::duration<double>(*job.at)))
                   : std::nullopt,
      .name = job.input == kStandardStream ? std::string(kStandardInputName) : job.input,
      .warn = warn,
  };
  // The writers, the sinks and the files below them throw their Failures (failure.h).
  return Caught([&] {
    // Recordings are written as they are made, so their size is estimated,
    // so that a file system without room refuses them before anything is
    // written; standard output has no file system to ask.
    const std::uint64_t estimate = to_standard ? 0 : out.estimate(request);
    OutputFile file(job.output, job.force, estimate, out.seeks);
    const std::string shown = to_standard ? std::string(kStandardOutputName) : job.output;
    Progress bar((out.recording ? "recording " : "snapshot ") + shown, job.quiet);
    out.write(request, file, [&bar](double f) { bar.Update(f); });
    // Reached only when the writer returns normally: a Failure thrown by it leaves the block
    // first, so a partial output is never committed.
    file.Commit();
  });
}

Result<> Run(const Job& job, const Warn& warn) {
  const Result<const Kind*> out = CheckJob(job);
  if (!out) return Fail(out.Error());
  // An output that is taken is said before the input is read, which may
  // take a while (a large photo, a slow pipe); OutputFile asks again as it
  // makes the file.
  if (Result<> free = Caught([&] { RefuseTakenOutput(job.output, job.force); }); !free) return Fail(free.Error());
  // The picture lives in this frame until WriteOutput returns, so the request built from it stays
  // valid throughout the writing.
  const Result<Picture> picture = LoadPicture(job, warn);
  if (!picture) return Fail(picture.Error());
  return WriteOutput(job, **out, *picture, warn);
}

}  // namespace vulqa::convert

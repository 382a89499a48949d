// The kinds of file vulqa-convert reads and writes, one row each: how each
// is named and told, read and written, and what the help says of it. How to
// add one: convert/convert.h, STEP BY STEP.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/files.h"
#include "convert/sink.h"

namespace vulqa::convert {

// One line of the help's table of conversions: IN, OUT and what it makes;
// either name empty on a line that goes on.
struct HelpLine {
  std::string_view in, out, text;
};

struct Kind {
  std::string_view name = {};                  // --to's word: "png"
  std::string_view title = {};                 // in messages: "PNG"
  std::vector<std::string_view> endings = {};  // given in messages, case aside: ".png"
  std::vector<std::string_view> also = {};     // taken too, but not given (".jpe")
  // Its first bytes, '?' for any byte: how it is told on standard input.
  // Empty for the picture, which has no signature: whatever is not one of
  // the others.
  std::string_view signature = {};

  // The picture a file of this kind makes; null for a kind only written.
  Picture (*read)(InputFile& file, const Job& job, const Warn& warn) = nullptr;
  bool image = false;  // read as an image and fitted: takes --fit and --dither

  // Null for a kind only read.
  void (*write)(const WriteRequest& request, Sink& sink, const ProgressFn& progress) = nullptr;
  // About how many bytes `write` makes, known before it starts, so that a
  // file system without room refuses it at once.
  std::uint64_t (*estimate)(const WriteRequest& request) = nullptr;
  bool recording = false;  // the cycling, a frame every 20 ms: takes --seconds and --size
  bool snapshot = false;   // takes --at (and then --size)
  bool seeks = false;      // its writer goes back into what it wrote: a regular file only
  bool binary = true;      // not written onto a terminal
  // Why a size given with --size cannot be made, if it cannot.
  const char* (*size_refused)(int width, int height) = nullptr;

  // Its libraries and their versions, for --version ("giflib 5.2.1").
  std::string (*libraries)() = nullptr;
  std::vector<HelpLine> help = {};
};

// The table, in the order the help and the messages give the kinds.
std::span<const Kind> Kinds();

// By the end of a file's name (case aside); null when no kind ends so.
const Kind* KindOfName(const std::string& path);
// By --to's word (case aside); null when it names no kind that is written.
const Kind* KindNamed(const std::string& word);
// By the first bytes of a file (at least the longest signature's, unless it
// is shorter): the picture when no other signature matches.
const Kind& KindOfBytes(std::span<const std::uint8_t> head);
std::size_t LongestSignature();

// ".v, .png, .jpg or .jpeg": the endings of the kinds read, or written.
// "a PNG", "an MP4": a kind's title with the article its first letter is said with.
std::string WithArticle(std::string_view title);

std::string ReadEndings();
std::string WrittenEndings();
// "v, png, gif, webp or mp4": --to's words.
std::string WrittenNames();
// Every library in use and its version: those that read, then the one that
// reduces a photo's colours, then those that only write.
std::string LibraryVersions();

}  // namespace vulqa::convert

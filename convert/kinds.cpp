/*
 * Holds the table of file kinds and answers what can be asked about it: which kind a name, a word
 * or a file's first bytes mean, which endings to list, which libraries are used. A caller looks up
 * a Kind and works through its function pointers; a null read or write means the kind cannot be
 * used that way. The readers compare a file's first bytes with its name before they go on to make
 * a Picture. The table is built once and never changed, so pointers into it stay valid while the
 * program runs.
 */
#include "convert/kinds.h"

#include <algorithm>
#include <cctype>

#include "convert/codecs.h"
#include "convert/failure.h"
#include "convert/from_image.h"
#include "convert/mp4_writer.h"
#include "convert/recorder.h"
#include "convert/webp_writer.h"

namespace vulqa::convert {

std::string WithArticle(std::string_view title) {
  // Chosen by how a letter's name is spoken, since most titles begin with letters read out: "an
  // MP4" but "a PNG". Only capitals are listed, so "picture" takes "a". The title must not be
  // empty, since front() reads its first character.
  const bool vowel = std::string_view("AEFHILMNORSX").find(title.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(title);
}

namespace {

// --- reading ---

// The kind a named input's first bytes say it is, when that is not the kind
// its name says: a file saved or renamed with the wrong ending. Null when
// they agree, or when the bytes have no signature.
const Kind* OtherKindByBytes(InputFile& file, std::string_view named) {
  if (file.Standard()) return nullptr;  // its kind came from those bytes
  // Bytes without a known signature come back as the picture kind, whose own signature is empty;
  // that says nothing against the name, so it counts as agreement.
  const Kind& told = KindOfBytes(file.Peek(LongestSignature()));
  return told.signature.empty() || told.name == named ? nullptr : &told;
}

// What to do with a file whose bytes are `told`'s.
std::string RenameIt(const Kind& told) {
  // A recording could not be read under its right name either, so renaming is not offered. For a
  // JPEG the advice is to name it .jpg, the first of its endings.
  if (told.read == nullptr) return "its first bytes are " + WithArticle(told.title) + "'s, a recording, which cannot be read";
  return "its first bytes are " + WithArticle(told.title) + "'s: name it " + std::string(told.endings.front()) +
         ", or give it as standard input (- < FILE)";
}

Picture ReadPicture(InputFile& file, const Job&, const Warn& warn) {
  if (const Kind* told = OtherKindByBytes(file, "v")) {
    // A picture has no signature, and one could begin with any bytes, so it
    // is still read as its name says.
    warn(file.Path() + ": read as a picture, as its name says, but " + RenameIt(*told));
  }
  // One byte past the picture tells whether more follow.
  std::vector<std::uint8_t> bytes = ReadUpTo(file, kPictureBytes + 1);
  // Noted before the resize, which cuts the extra byte away and with it the sign that the file
  // went on.
  const bool longer = bytes.size() > kPictureBytes;
  bytes.resize(std::min(bytes.size(), kPictureBytes));
  if (file.Standard() && bytes.size() < kPictureBytes) {
    // Standard input is taken as a picture only for want of a signature:
    // what it might have been is worth saying.
    throw FileFailure(kBadData, file.Path(),
                      "not a PNG or a JPEG (by its first bytes), and too short for a picture: " +
                          std::to_string(bytes.size()) + " bytes, a picture has " + std::to_string(kPictureBytes));
  }
  std::string warning;
  Picture picture = PictureFromBytes(bytes, file.Path(), warning);
  if (longer) {
    const std::uint64_t size = file.ReportedSize();
    warn(file.Path() + ": longer than a picture (" +
         (size > kPictureBytes ? std::to_string(size) + " bytes" : "more than " + std::to_string(kPictureBytes)) +
         "); only its first " + std::to_string(kPictureBytes) + " are used");
  }
  return picture;
}

ImageOptions OptionsOf(const Job& job) {
  ImageOptions options;
  // No fit asked for means kContain here. ReadPng looks at job.fit itself, because for a palette
  // PNG asking for kContain and not asking can lead different ways.
  options.fit = job.fit.value_or(Fit::kContain);
  options.dither = job.dither;
  return options;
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
    // The alpha list may be shorter than the palette: entries past its end are opaque. An index
    // past the palette takes a default Rgb8 instead of reading out of bounds.
    const std::uint8_t alpha = i < image.alpha.size() ? image.alpha[i] : 255;
    out.rgba.insert(out.rgba.end(), {c.red, c.green, c.blue, alpha});
  }
  return out;
}

Picture ReadPng(InputFile& file, const Job& job, const Warn& warn) {
  // What is refused here is the signature of another kind. Bytes with no known signature go on to
  // DecodePng.
  if (const Kind* told = OtherKindByBytes(file, "png")) {
    throw FileFailure(kBadData, file.Path(), "not a PNG file: " + RenameIt(*told));
  }
  std::variant<IndexedImage, RgbaImage> image = DecodePng(file, file.Path());
  if (auto* indexed = std::get_if<IndexedImage>(&image)) {
    const bool exact = indexed->width == PictureWidth && indexed->height == PictureHeight;
    // A 320 x 200 palette PNG takes the indexed way even if a fit was given, and so does one of
    // another size without a fit. Only another size together with a fit is turned into RGBA and
    // goes the way of a photo, its colours chosen anew.
    if (exact || !job.fit) {
      if (exact && job.dither) warn(file.Path() + ": a 320 x 200 palette PNG keeps its indices; --dither does nothing");
      return PictureFromIndexed(*indexed, file.Path());
    }
    return PictureFromImage(RgbaFromIndexed(*indexed), OptionsOf(job));
  }
  return PictureFromImage(std::get<RgbaImage>(image), OptionsOf(job));
}

Picture ReadJpeg(InputFile& file, const Job& job, const Warn&) {
  if (const Kind* told = OtherKindByBytes(file, "jpeg")) {
    throw FileFailure(kBadData, file.Path(), "not a JPEG file: " + RenameIt(*told));
  }
  const ImageOptions options = OptionsOf(job);
  // The reduction must be worked out with the same fit that places the image afterwards. A 4000 x
  // 1000 image may be quartered for kContain, but only halved for kCover, which spreads just 1333
  // of its columns over the screen.
  const RgbaImage image = DecodeJpeg(file, file.Path(), [&](int w, int h) { return AllowedReduction(w, h, options.fit); });
  return PictureFromImage(image, options);
}

// --- writing: the picture and its images; the recordings have files of their own ---

void WritePicture(const WriteRequest& request, Sink& sink, const ProgressFn&) {
  sink.Write(PictureBytes(request.picture));
}

std::uint64_t PictureSize(const WriteRequest&) { return kPictureBytes; }

std::vector<std::uint8_t> ExactPng(const WriteRequest& request, bool warn) {
  std::string warning;
  const IndexedImage image = IndexedFromPicture(request.picture, warning);
  // PngSize calls this with warn off, so asking for the size does not repeat what the writing will
  // say.
  if (warn && !warning.empty()) request.warn(request.name + ": " + warning);
  return EncodePng(image);
}

void WritePng(const WriteRequest& request, Sink& sink, const ProgressFn& progress) {
  if (!request.at) {
    sink.Write(ExactPng(request, true));
    return;
  }
  sink.Write(EncodePng(Snapshot(request.picture, *request.at, request.width, request.height, progress)));
}

std::uint64_t PngSize(const WriteRequest& request) {
  return request.at ? SnapshotPngBytes(request.width, request.height) : ExactPng(request, false).size();
}

std::string LibavVersions() { return LibavVersion(); }

// Names and endings must be in lower case, because the lookups lower only the text they are given.
// A '?' in a signature matches any byte. One kind must have no signature, here "v", for
// KindOfBytes to fall back on.
const std::vector<Kind>& Table() {
  // Kinds that are read come first, so that "the input must end in" lists
  // them in this order, as do the help and the completions.
  static const std::vector<Kind> kinds = {
      {.name = "v",
       .title = "picture",
       .endings = {".v"},
       .read = ReadPicture,
       .write = WritePicture,
       .estimate = PictureSize,
       .help = {{"photo.jpg|.jpeg|.png", "vulqa.v", "a picture from an image: fitted to the"},
                {"", "", "4:3 screen, 253 colours ordered so that"},
                {"", "", "the cycling flows"},
                {"drawing.png", "vulqa.v", "a 320 x 200 palette PNG, every index"},
                {"", "", "and colour kept"}}},
      {.name = "png",
       .title = "PNG",
       .endings = {".png"},
       .signature = "\x89PNG\r\n\x1a\n",
       .read = ReadPng,
       .image = true,
       .write = WritePng,
       .estimate = PngSize,
       .snapshot = true,
       .libraries = PngVersion,
       .help = {{"vulqa.v", "picture.png", "the picture as a palette PNG, exactly"},
                {"vulqa.v", "moment.png", "--at SECONDS: one moment of the cycling"}}},
      {.name = "jpeg",
       .title = "JPEG",
       .endings = {".jpg", ".jpeg"},
       .also = {".jpe"},
       .signature = "\xFF\xD8\xFF",
       .read = ReadJpeg,
       .image = true,
       .libraries = JpegVersion},
      {.name = "gif",
       .title = "GIF",
       .endings = {".gif"},
       .signature = "GIF8",
       .write = WriteCyclingGif,
       .estimate = CyclingGifBytes,
       .recording = true,
       .libraries = GifVersion,
       .help = {{"vulqa.v", "cycling.gif", "the colour cycling as the presenter"},
                {"", "", "shows it: a GIF,"}}},
      {.name = "webp",
       .title = "WebP",
       .endings = {".webp"},
       .signature = "RIFF????WEBP",
       .write = WriteCyclingWebp,
       .estimate = CyclingWebpBytes,
       .recording = true,
       .libraries = WebpVersion,
       .help = {{"", "cycling.webp", "an animated WebP (lossless, far smaller),"}}},
      {.name = "mp4",
       .title = "MP4",
       .endings = {".mp4"},
       .signature = "????ftyp",
       .write = [](const WriteRequest& r, Sink& s, const ProgressFn& p) { WriteCyclingMp4(r, s, p); },
       .estimate = [](const WriteRequest& r) { return CyclingMp4Bytes(r); },
       .recording = true,
       .seeks = true,
       .size_refused = [](int width, int height) -> const char* {
         return Mp4FrameFor(width, height) ? nullptr
                                           : "--size for an .mp4 needs an even width and height (its colours are kept "
                                             "per 2 x 2 pixels)";
       },
       .libraries = LibavVersions,
       .help = {{"", "cycling.mp4", "or an H.264 video (for sites that take"},
                {"", "", "only video)"}}},
  };
  return kinds;
}

bool EndsWith(const std::string& path, std::string_view ending) {
  if (path.size() <= ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    // tolower is undefined for most negative values, which a plain char above 127 can be, hence
    // the cast to unsigned first.
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(path[path.size() - ending.size() + i])));
    if (c != ending[i]) return false;
  }
  return true;
}

// "a, b or c".
std::string Listed(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

std::string EndingsOf(bool (*wanted)(const Kind&)) {
  std::vector<std::string> endings;
  for (const Kind& kind : Kinds()) {
    if (wanted(kind)) endings.insert(endings.end(), kind.endings.begin(), kind.endings.end());
  }
  return Listed(endings);
}

}  // namespace

std::span<const Kind> Kinds() { return Table(); }

// Both lists count and case does not, so "SCAN.JPE" is a JPEG. The kind found may lack a reader or
// a writer, so look before calling either. Null means that no ending fits.
const Kind* KindOfName(const std::string& path) {
  for (const Kind& kind : Kinds()) {
    for (const auto* list : {&kind.endings, &kind.also}) {
      if (std::any_of(list->begin(), list->end(), [&](std::string_view e) { return EndsWith(path, e); })) return &kind;
    }
  }
  return nullptr;
}

const Kind* KindNamed(const std::string& word) {
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Kind& kind : Kinds()) {
    // Only kinds that can be written are named this way: "PNG" finds the png entry, while "jpeg"
    // gives null although it is in the table.
    if (kind.write != nullptr && kind.name == lower) return &kind;
  }
  return nullptr;
}

const Kind& KindOfBytes(std::span<const std::uint8_t> head) {
  const Kind* unsigned_kind = nullptr;
  for (const Kind& kind : Kinds()) {
    const std::string_view s = kind.signature;
    if (s.empty()) {
      // Remembered, not returned: an empty signature would match any bytes, and this kind stands
      // first in the table, so returning it here would hide the rest.
      unsigned_kind = &kind;
      continue;
    }
    if (head.size() < s.size()) continue;
    bool same = true;
    // The cast matters where char is signed: \x89 in the PNG signature would be negative there and
    // never equal the byte 0x89.
    for (std::size_t i = 0; same && i < s.size(); ++i) same = s[i] == '?' || static_cast<std::uint8_t>(s[i]) == head[i];
    if (same) return kind;
  }
  return *unsigned_kind;
}

std::size_t LongestSignature() {
  std::size_t longest = 0;
  for (const Kind& kind : Kinds()) longest = std::max(longest, kind.signature.size());
  return longest;
}

// Gives ".v, .png, .jpg or .jpeg" from the table above. A .jpe file is recognised too but stays
// out of the list, being under `also`.
std::string ReadEndings() {
  return EndingsOf([](const Kind& k) { return k.read != nullptr; });
}

std::string WrittenEndings() {
  return EndingsOf([](const Kind& k) { return k.write != nullptr; });
}

std::string WrittenNames() {
  std::vector<std::string> names;
  for (const Kind& kind : Kinds()) {
    if (kind.write != nullptr) names.emplace_back(kind.name);
  }
  return Listed(names);
}

std::string LibraryVersions() {
  std::vector<std::string> libraries;
  // The two loops split the table by whether a kind is read, so no kind is asked twice: PNG and
  // JPEG come first, then the quantizer, then what serves GIF, WebP and MP4.
  for (const Kind& kind : Kinds()) {
    if (kind.read != nullptr && kind.libraries != nullptr) libraries.push_back(kind.libraries());
  }
  libraries.push_back(QuantizerVersion());
  for (const Kind& kind : Kinds()) {
    if (kind.read == nullptr && kind.libraries != nullptr) libraries.push_back(kind.libraries());
  }
  std::string out;
  for (const std::string& library : libraries) out += (out.empty() ? "" : ", ") + library;
  return out;
}

}  // namespace vulqa::convert

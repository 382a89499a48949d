#include "convert/codecs.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "convert/failure.h"
#include "formats/png.h"

namespace vulqa::convert {

namespace {

// A source that first gives back the bytes already taken from it (a header
// looked at before choosing the decoder), and remembers whether a read failed.
class Replay final : public ByteSource {
 public:
  Replay(ByteSource& source, std::vector<std::uint8_t> head) : source_(source), head_(std::move(head)) {}
  long Read(std::uint8_t* out, std::size_t size) override {
    if (at_ < head_.size()) {
      const std::size_t n = std::min(size, head_.size() - at_);
      std::memcpy(out, head_.data() + at_, n);
      at_ += n;
      return static_cast<long>(n);
    }
    const long n = source_.Read(out, size);
    if (n < 0) failed_ = true;
    return n;
  }
  std::string ReadError() const override { return source_.ReadError(); }
  bool Failed() const { return failed_; }

 private:
  ByteSource& source_;
  std::vector<std::uint8_t> head_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// libpng reads no side longer than this (its own limit, which its simplified
// reader gives no way to raise).
constexpr std::uint32_t kMaxPngSide = 1'000'000;

// An image refused for its size, with what to do about it.
std::string TooLarge(std::uint64_t width, std::uint64_t height, const char* limit) {
  return "the image is too large: " + std::to_string(width) + " x " + std::to_string(height) + ", more than " + limit +
         "; make it smaller first (ImageMagick: convert IN -resize 10000x10000 OUT)";
}
constexpr char kPixelLimit[] = "the 100 million pixels read";
static_assert(kMaxImagePixels == 100'000'000, "kPixelLimit says how many");

Failure ReadFailure(const ByteSource& source, const std::string& name) {
  return FileFailure(kIoError, name, "cannot read: " + source.ReadError());
}

// Up to `size` bytes from the start, fewer only at the end.
std::vector<std::uint8_t> ReadHead(ByteSource& source, std::size_t size, const std::string& name) {
  std::vector<std::uint8_t> head(size);
  std::size_t got = 0;
  while (got < size) {
    const long n = source.Read(head.data() + got, size - got);
    if (n < 0) throw ReadFailure(source, name);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

// --- PNG, palette images through libpng's own API so indices stay as stored ---

constexpr char kTruncated[] = "the file ends before the image does (truncated)";

struct PngSource {
  ByteSource* bytes = nullptr;
  char message[200] = "";
};

void PngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  std::size_t got = 0;
  while (got < length) {
    const long n = source->bytes->Read(out + got, length - got);
    if (n < 0) png_error(png, "read error");
    if (n == 0) png_error(png, kTruncated);
    got += static_cast<std::size_t>(n);
  }
}

// libpng leaves this function by longjmp on any error, so nothing in its
// frame may have a destructor; everything it fills belongs to the caller.
bool ReadPaletteImage(png_structp png, png_infop info, PngSource* source, IndexedImage* image,
                      std::vector<png_bytep>* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, PngRead);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (std::int64_t{width} * height > kMaxImagePixels) png_error(png, "the image is too large");
  png_set_packing(png);  // indices of 1, 2 or 4 bits become one byte each, unchanged
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  png_colorp entries = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &entries, &count);
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->palette.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) image->palette[static_cast<std::size_t>(i)] = Rgb8{entries[i].red, entries[i].green, entries[i].blue};
  png_bytep opacity = nullptr;
  int opacities = 0;
  if (png_get_tRNS(png, info, &opacity, &opacities, nullptr) != 0 && opacity != nullptr) {
    image->alpha.assign(opacity, opacity + std::min(opacities, count));
  }
  image->indices.resize(std::size_t{width} * height);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = image->indices.data() + std::size_t{y} * width;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

IndexedImage DecodePalettePng(Replay& bytes, const std::string& name) {
  PngSource source{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  struct Release {
    png_structp* png;
    png_infop* info;
    ~Release() { png_destroy_read_struct(png, info, nullptr); }
  } release{&png, &info};
  if (info == nullptr) throw std::bad_alloc();
  IndexedImage image;
  std::vector<png_bytep> rows;
  if (!ReadPaletteImage(png, info, &source, &image, &rows)) {
    if (bytes.Failed()) throw ReadFailure(bytes, name);
    throw FileFailure(kBadData, name, std::string("cannot decode the PNG: ") + source.message);
  }
  return image;
}

// --- JPEG ---

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  jpeg_progress_mgr progress;  // its hook fails a JPEG of too many scans
};

// Every scan of a progressive JPEG is decoded over the whole image, so one
// of many scans costs as many decodes: 883 scans of a 10000 x 10000 image
// fit in 320 KB and took 22 s. libjpeg's own progression has 10 scans (6
// for grey); more than this are refused as they come.
constexpr int kJpegMostScans = 100;

// libjpeg's progress hook, called between its steps of input: where the scan
// it reads is one too many, the decoding ends as a libjpeg error does.
void JpegProgressMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kJpegMostScans) return;
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  std::snprintf(failure->message, sizeof failure->message,
                "more than %d scans (a progressive JPEG has some 10), which would take long to decode: save it "
                "again, as a baseline JPEG or with fewer scans",
                kJpegMostScans);
  std::longjmp(failure->jump, 1);
}

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // libjpeg warns where the data is corrupt or cut short and then fills in
  // grey or guesses; every warning it has (stray bytes before a marker, a
  // bad code, a marker it did not expect) is a sign of damage, so each one
  // refuses the image. Other levels are trace messages.
  if (level < 0) JpegErrorExit(cinfo);
}

// libjpeg looks for the next marker for as long as bytes come, so a JPEG
// that has lost its end marker, followed by endless bytes (a pipe, a file
// padded with zeros), would be read without end. It is read only as far as
// a JPEG can reach: this much before its frame header (the segments before
// it are at most 64 KB each, and a few), and after the header as much again
// as the bytes already read, kJpegBytesPerPixel for each pixel (more than
// the entropy coding of the worst 8 x 8 block needs, stuffed bytes and all)
// and kJpegSlack for the segments between scans.
constexpr std::uint64_t kJpegHeadBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kJpegBytesPerPixel = 64;
constexpr std::uint64_t kJpegSlack = std::uint64_t{256} << 10;

// libjpeg's input, read from a ByteSource a buffer at a time.
struct JpegSource {
  jpeg_source_mgr manager;  // first, so that libjpeg's pointer to it is ours
  ByteSource* bytes;
  bool started;
  std::uint64_t given;  // bytes handed to libjpeg so far
  std::uint64_t limit;  // how many it may have: see kJpegHeadBytes
  bool overlong;        // it wanted more
  JOCTET buffer[1 << 16];
};

void JpegInit(j_decompress_ptr) {}
void JpegTerm(j_decompress_ptr) {}

boolean JpegFill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
  if (source->given >= source->limit) {
    source->overlong = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);  // an error for us, as a file cut short is
  }
  long n = source->overlong ? 0 : source->bytes->Read(source->buffer, sizeof source->buffer);
  if (n < 0) ERREXIT(cinfo, JERR_FILE_READ);
  source->given += static_cast<std::uint64_t>(std::max(n, 0L));
  if (n == 0) {
    if (!source->started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);  // an error for us: see JpegMessage
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    n = 2;
  }
  source->started = true;
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = static_cast<std::size_t>(n);
  return TRUE;
}

void JpegSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* manager = cinfo->src;
  while (count > static_cast<long>(manager->bytes_in_buffer)) {
    count -= static_cast<long>(manager->bytes_in_buffer);
    JpegFill(cinfo);
  }
  manager->next_input_byte += count;
  manager->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// The Exif orientation tag (1..8), 1 when there is none.
int ExifOrientation(const jpeg_decompress_struct* cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    const JOCTET* tiff = m->data + 6;
    const std::size_t size = m->data_length - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    auto u16 = [&](std::size_t at) -> unsigned {
      return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
    };
    auto u32 = [&](std::size_t at) -> std::size_t {
      return little ? std::size_t{u16(at)} | std::size_t{u16(at + 2)} << 16
                    : std::size_t{u16(at)} << 16 | std::size_t{u16(at + 2)};
    };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > size) return 1;
    const unsigned entries = u16(ifd);
    for (unsigned i = 0; i < entries; ++i) {
      const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
      if (entry + 12 > size) return 1;
      if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
        const unsigned value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
      }
    }
    return 1;
  }
  return 1;
}

// As ReadPaletteImage: left by longjmp, so only trivial objects live here.
bool ReadJpeg(jpeg_decompress_struct* cinfo, JpegFailure* failure, JpegSource* source, const Reduction* reduction,
              RgbaImage* out, int* orientation, bool* cmyk, bool* too_large) {
  if (setjmp(failure->jump)) return false;
  jpeg_create_decompress(cinfo);  // clears all of cinfo but its error handler
  failure->progress.progress_monitor = JpegProgressMonitor;
  cinfo->progress = &failure->progress;
  source->manager.init_source = JpegInit;
  source->manager.fill_input_buffer = JpegFill;
  source->manager.skip_input_data = JpegSkip;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = JpegTerm;
  source->manager.next_input_byte = nullptr;
  source->manager.bytes_in_buffer = 0;
  cinfo->src = &source->manager;
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  *orientation = ExifOrientation(cinfo);
  if (std::int64_t{cinfo->image_width} * cinfo->image_height > kMaxImagePixels) {
    *too_large = true;
    return false;
  }
  source->limit = source->given + kJpegBytesPerPixel * cinfo->image_width * cinfo->image_height + kJpegSlack;
  const bool turned = *orientation >= 5;
  const int seen_width = static_cast<int>(turned ? cinfo->image_height : cinfo->image_width);
  const int seen_height = static_cast<int>(turned ? cinfo->image_width : cinfo->image_height);
  cinfo->scale_num = 1;
  cinfo->scale_denom = static_cast<unsigned>((*reduction)(seen_width, seen_height));
  *cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = *cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_decompress(cinfo);
  out->width = static_cast<int>(cinfo->output_width);
  out->height = static_cast<int>(cinfo->output_height);
  out->rgba.resize(std::size_t{cinfo->output_width} * cinfo->output_height * 4);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->rgba.data() + std::size_t{cinfo->output_scanline} * cinfo->output_width * 4;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

RgbaImage Oriented(const RgbaImage& in, int orientation) {
  if (orientation == 1) return in;
  const int w = in.width, h = in.height;
  const bool turned = orientation >= 5;
  RgbaImage out;
  out.width = turned ? h : w;
  out.height = turned ? w : h;
  out.rgba.resize(in.rgba.size());
  const auto* src = reinterpret_cast<const std::uint32_t*>(in.rgba.data());
  auto* dst = reinterpret_cast<std::uint32_t*>(out.rgba.data());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
        default: break;
      }
      dst[static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) + static_cast<std::size_t>(x)] =
          src[static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx)];
    }
  }
  return out;
}

#define VULQA_STRINGIFY2(x) #x
#define VULQA_STRINGIFY(x) VULQA_STRINGIFY2(x)

}  // namespace

long MemorySource::Read(std::uint8_t* out, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size() - at_);
  if (n > 0) std::memcpy(out, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<long>(n);
}

std::variant<IndexedImage, RgbaImage> DecodePng(std::span<const std::uint8_t> bytes, const std::string& name) {
  MemorySource source(bytes);
  return DecodePng(source, name);
}

std::variant<IndexedImage, RgbaImage> DecodePng(ByteSource& source, const std::string& name) {
  // The signature and the header chunk: the kind of image and its size
  // decide before anything more is read.
  constexpr std::size_t kHeadBytes = 33;
  std::vector<std::uint8_t> head = ReadHead(source, kHeadBytes, name);
  if (head.size() < 8 || png_sig_cmp(head.data(), 0, 8) != 0) throw FileFailure(kBadData, name, "not a PNG file");
  bool palette = false;
  if (head.size() == kHeadBytes && std::memcmp(&head[12], "IHDR", 4) == 0) {
    const auto u32 = [&](std::size_t at) {
      return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
             head[at + 3];
    };
    const std::uint32_t width = u32(16), height = u32(20);
    if (std::int64_t{width} * height > kMaxImagePixels) throw FileFailure(kBadData, name, TooLarge(width, height, kPixelLimit));
    if (width > kMaxPngSide || height > kMaxPngSide) {
      throw FileFailure(kBadData, name, TooLarge(width, height, "the 1000000 pixels on a side libpng reads"));
    }
    palette = head[25] == PNG_COLOR_TYPE_PALETTE;
  }
  Replay replay(source, std::move(head));
  if (palette) return DecodePalettePng(replay, name);

  // Everything else through libpng's simplified reader, which turns grey,
  // 16-bit and gamma-tagged images into 8-bit sRGB for us; it reads a FILE,
  // so the source is given it as one.
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* out, std::size_t size) -> ssize_t {
    return static_cast<Replay*>(cookie)->Read(reinterpret_cast<std::uint8_t*>(out), size);
  };
  std::FILE* file = fopencookie(&replay, "r", io);
  if (file == nullptr) throw std::bad_alloc();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  struct Release {
    png_image* image;
    std::FILE* file;
    ~Release() {
      png_image_free(image);
      std::fclose(file);
    }
  } release{&image, file};
  const auto fail = [&]() {
    if (replay.Failed()) return ReadFailure(replay, name);
    // libpng's simplified reader says "Read Error" for a file that ends
    // early, and the read did not fail.
    if (std::strcmp(image.message, "Read Error") == 0) {
      return FileFailure(kBadData, name, std::string("cannot decode the PNG: ") + kTruncated);
    }
    return FileFailure(kBadData, name, std::string("cannot decode the PNG: ") + image.message);
  };
  if (png_image_begin_read_from_stdio(&image, file) == 0) throw fail();
  if (std::int64_t{image.width} * image.height > kMaxImagePixels) {
    throw FileFailure(kBadData, name, TooLarge(image.width, image.height, kPixelLimit));
  }
  // A PNG without gAMA or sRGB is sRGB at every depth; libpng would take
  // 16-bit samples for linear light and wash the image out.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) throw fail();
  return out;
}

RgbaImage DecodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name, const Reduction& reduction) {
  MemorySource source(bytes);
  return DecodeJpeg(source, name, reduction);
}

RgbaImage DecodeJpeg(ByteSource& bytes, const std::string& name, const Reduction& reduction) {
  std::vector<std::uint8_t> head = ReadHead(bytes, 3, name);
  if (head.size() < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) {
    throw FileFailure(kBadData, name, "not a JPEG file");
  }
  Replay replay(bytes, std::move(head));
  auto source = std::make_unique<JpegSource>();
  source->bytes = &replay;
  source->started = false;
  source->given = 0;
  source->limit = kJpegHeadBytes;
  source->overlong = false;
  jpeg_decompress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegErrorExit;
  failure.manager.emit_message = JpegMessage;
  struct Release {
    jpeg_decompress_struct* cinfo;
    ~Release() { jpeg_destroy_decompress(cinfo); }
  } release{&cinfo};
  RgbaImage decoded;
  int orientation = 1;
  bool cmyk = false, too_large = false;
  if (!ReadJpeg(&cinfo, &failure, source.get(), &reduction, &decoded, &orientation, &cmyk, &too_large)) {
    if (replay.Failed()) throw ReadFailure(replay, name);
    if (too_large) throw FileFailure(kBadData, name, TooLarge(cinfo.image_width, cinfo.image_height, kPixelLimit));
    if (source->overlong) {
      const std::string read = std::to_string((source->given + 999'999) / 1'000'000) + " MB";
      throw FileFailure(kBadData, name,
                        cinfo.image_width == 0
                            ? "cannot decode the JPEG: no frame header in its first " + read +
                                  ": the file is damaged; save it again"
                            : "cannot decode the JPEG: it goes on past " + read + ", more than a JPEG of " +
                                  std::to_string(cinfo.image_width) + " x " + std::to_string(cinfo.image_height) +
                                  " needs, without its end marker: the file is damaged, or something follows it; "
                                  "save it again");
    }
    throw FileFailure(kBadData, name, std::string("cannot decode the JPEG: ") + failure.message);
  }
  if (cmyk) {
    // Adobe's CMYK JPEGs store the inks inverted; others store them plainly.
    const bool inverted = cinfo.saw_Adobe_marker != 0;
    for (std::size_t i = 0; i < decoded.rgba.size(); i += 4) {
      std::uint8_t* p = &decoded.rgba[i];
      const unsigned k = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((inverted ? p[c] : 255u - p[c]) * k / 255);
      p[3] = 255;
    }
  }
  return Oriented(decoded, orientation);
}

std::vector<std::uint8_t> EncodePng(const IndexedImage& image) {
  // The one writer, which the terminal's images use too; marked sRGB and
  // compressed at zlib's default level, as libpng's own writer makes them.
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.palette.size() * 3);
  for (const Rgb8& c : image.palette) rgb.insert(rgb.end(), {c.red, c.green, c.blue});
  std::string file;
  try {
    file = PalettePng(image.indices, image.width, image.height, {.compression = PngCompression::kDefault, .srgb = true})
               .File(rgb);
  } catch (const std::logic_error& e) {  // the image's own sizes wrong, or too large for a PNG
    throw Failure(kIoError, std::string("cannot encode the PNG: ") + e.what());
  }
  return std::vector<std::uint8_t>(file.begin(), file.end());
}

// PNGs are read through libpng and written by our own writer (formats/png)
// straight over zlib, so both are named.
std::string PngVersion() { return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " + zlibVersion(); }

std::string JpegVersion() { return std::string("libjpeg-turbo ") + VULQA_STRINGIFY(LIBJPEG_TURBO_VERSION); }

}  // namespace vulqa::convert

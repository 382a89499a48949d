#include "convert/codecs.h"

#include <gif_lib.h>
#include <libimagequant.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

#include "convert/failure.h"

namespace vulqa::convert {

namespace {

// --- PNG, palette images through libpng's own API so indices stay as stored ---

struct PngSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t offset = 0;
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
  if (source->size - source->offset < length) png_error(png, "the file ends before the image does (truncated)");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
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
  image->indices.resize(std::size_t{width} * height);
  rows->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = image->indices.data() + std::size_t{y} * width;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  return true;
}

IndexedImage DecodePalettePng(std::span<const std::uint8_t> bytes, const std::string& name) {
  PngSource source{bytes.data(), bytes.size()};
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
    throw FileFailure(kBadData, name, std::string("cannot decode the PNG: ") + source.message);
  }
  return image;
}

// --- JPEG ---

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // A file that ends early decodes as grey; we refuse it instead. Other
  // warnings (stray bytes between markers) leave a usable image.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(cinfo);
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
bool ReadJpeg(jpeg_decompress_struct* cinfo, JpegFailure* failure, std::span<const std::uint8_t> bytes,
              const Reduction* reduction, RgbaImage* out, int* orientation, bool* cmyk) {
  if (setjmp(failure->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(cinfo, TRUE);
  *orientation = ExifOrientation(cinfo);
  if (std::int64_t{cinfo->image_width} * cinfo->image_height > kMaxImagePixels) {
    std::snprintf(failure->message, sizeof failure->message, "the image is too large");
    return false;
  }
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

std::variant<IndexedImage, RgbaImage> DecodePng(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) throw FileFailure(kBadData, name, "not a PNG file");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  struct Release {
    png_image* image;
    ~Release() { png_image_free(image); }
  } release{&image};
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    throw FileFailure(kBadData, name, std::string("cannot decode the PNG: ") + image.message);
  }
  if ((image.format & PNG_FORMAT_FLAG_COLORMAP) != 0) return DecodePalettePng(bytes, name);
  if (std::int64_t{image.width} * image.height > kMaxImagePixels) {
    throw FileFailure(kBadData, name,
                      "the image is too large: " + std::to_string(image.width) + " x " + std::to_string(image.height));
  }
  // libpng turns grey, 16-bit and gamma-tagged images into 8-bit sRGB for us.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    throw FileFailure(kBadData, name, std::string("cannot decode the PNG: ") + image.message);
  }
  return out;
}

RgbaImage DecodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name, const Reduction& reduction) {
  if (bytes.size() < 3 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) {
    throw FileFailure(kBadData, name, "not a JPEG file");
  }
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
  bool cmyk = false;
  if (!ReadJpeg(&cinfo, &failure, bytes, &reduction, &decoded, &orientation, &cmyk)) {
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
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB_COLORMAP;
  png.colormap_entries = static_cast<png_uint_32>(image.palette.size());
  std::vector<std::uint8_t> colormap;
  for (const Rgb8& c : image.palette) colormap.insert(colormap.end(), {c.red, c.green, c.blue});
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.indices.data(), 0, colormap.data()) == 0) {
    throw Failure(kIoError, std::string("cannot encode the PNG: ") + png.message);
  }
  std::vector<std::uint8_t> bytes(size);
  if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.indices.data(), 0, colormap.data()) == 0) {
    throw Failure(kIoError, std::string("cannot encode the PNG: ") + png.message);
  }
  bytes.resize(size);
  return bytes;
}

std::string CodecVersions() {
  const int liq = liq_version();
  return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", libjpeg-turbo " +
         VULQA_STRINGIFY(LIBJPEG_TURBO_VERSION) + ", libimagequant " + std::to_string(liq / 10000) + "." +
         std::to_string(liq / 100 % 100) + "." + std::to_string(liq % 100) + ", giflib " +
         std::to_string(GIFLIB_MAJOR) + "." + std::to_string(GIFLIB_MINOR) + "." + std::to_string(GIFLIB_RELEASE);
}

}  // namespace vulqa::convert

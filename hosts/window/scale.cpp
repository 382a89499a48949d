#include "hosts/window/scale.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "machine/vga.h"

namespace vulqa {

std::vector<ScaleTap> ScaleTaps(int source, int screen) {
  std::vector<ScaleTap> taps(static_cast<std::size_t>(std::max(screen, 0)));
  if (source <= 0 || screen <= 0) return taps;
  // The whole-number blow-up: the smallest that is at least the screen size.
  const std::int64_t factor = std::max<std::int64_t>(1, (screen + source - 1) / source);
  const std::int64_t big = source * factor;
  for (int i = 0; i < screen; ++i) {
    // The centre of screen pixel i in the blown-up picture, less half a pixel:
    // (2i + 1) * big / (2 * screen) - 1/2, kept as a fraction over 2 * screen.
    std::int64_t position = (2 * std::int64_t{i} + 1) * big - screen;
    position = std::max<std::int64_t>(position, 0);
    const std::int64_t whole = position / (2 * screen);
    const std::int64_t fraction = position % (2 * screen);
    const std::int64_t here = whole / factor;
    const std::int64_t next = std::min(whole + 1, big - 1) / factor;
    ScaleTap tap;
    tap.first = static_cast<std::uint16_t>(here);
    if (next != here) tap.weight = static_cast<std::uint16_t>((fraction * 256 + screen) / (2 * screen));
    if (tap.weight >= 256) {
      tap.first = static_cast<std::uint16_t>(next);
      tap.weight = 0;
    }
    taps[static_cast<std::size_t>(i)] = tap;
  }
  return taps;
}

void BlendRows(const std::uint32_t* upper, const std::uint32_t* lower, std::uint32_t weight, std::uint32_t* out,
               std::size_t count) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four pixels at a time, each channel in 16 bits: a * keep + b * weight is
  // at most 255 * 256, so it never overflows, and the result is Blend's.
  const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - weight));
  const __m128i take = _mm_set1_epi16(static_cast<short>(weight));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + i));
    const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), keep),
                                                     _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), take)),
                                       8);
    const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), keep),
                                                      _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), take)),
                                        8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) out[i] = Blend(upper[i], lower[i], weight);
}

void PictureScaler::Layout(ScreenRect area) {
  area_ = area;
  rows_ = ScaleTaps(kRows, area.height);
  const std::vector<ScaleTap> columns = ScaleTaps(kColumns, area.width);
  column_source_.resize(columns.size());
  seam_columns_.clear();
  for (std::size_t x = 0; x < columns.size(); ++x) {
    column_source_[x] = columns[x].first;
    if (columns[x].weight != 0) seam_columns_.push_back({static_cast<std::uint16_t>(x), columns[x].first, columns[x].weight});
  }
  factor_ = area.width % kColumns == 0 && seam_columns_.empty() ? area.width / kColumns : 0;
  seam_neighbour_.reset();
  for (const ScaleTap& tap : rows_) {
    if (tap.weight == 0) continue;
    seam_neighbour_.set(tap.first);
    seam_neighbour_.set(tap.first + 1u);
  }
}

void PictureScaler::FindChanges(const std::uint8_t* pixels, const Rows* kept) {
  const bool all = kept == nullptr || !drawn_;
  if (all) {
    // Every row is drawn; which colours each holds is found the next time
    // a frame is drawn on this one, only then needed.
    changed_.set();
    stale_indices_.set();
    drawn_colours_ = colours_;
    drawn_ = true;
    return;
  }
  std::array<std::uint64_t, 4> changed_colours{};
  for (std::size_t i = 0; i < colours_.size(); ++i) {
    if (colours_[i] != drawn_colours_[i]) changed_colours[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  for (int row = 0; row < kRows; ++row) {
    const std::uint8_t* now = pixels + static_cast<std::ptrdiff_t>(row) * kColumns;
    auto& indices = row_indices_[static_cast<std::size_t>(row)];
    const bool pixels_changed = kept->test(static_cast<std::size_t>(row));
    if (pixels_changed || stale_indices_.test(static_cast<std::size_t>(row))) {
      stale_indices_.reset(static_cast<std::size_t>(row));
      std::array<std::uint8_t, 256> seen{};
      for (int x = 0; x < kColumns; ++x) seen[now[x]] = 1;
      indices = {};
      for (std::size_t i = 0; i < seen.size(); ++i) indices[i / 64] |= std::uint64_t{seen[i]} << (i % 64);
    }
    const bool colours_changed = ((indices[0] & changed_colours[0]) | (indices[1] & changed_colours[1]) |
                                  (indices[2] & changed_colours[2]) | (indices[3] & changed_colours[3])) != 0;
    changed_[static_cast<std::size_t>(row)] = pixels_changed || colours_changed;
  }
  drawn_colours_ = colours_;
  drawn_ = true;
}

const std::uint32_t* PictureScaler::Converted(const std::uint8_t* pixels, int row) {
  const std::size_t slot = static_cast<std::size_t>(row & 1);
  if (converted_row_[slot] != row) {
    converted_row_[slot] = row;
    IndicesToRgb32(std::span<const std::uint8_t>(pixels + static_cast<std::ptrdiff_t>(row) * kColumns, kColumns),
                   colours_, converted_[slot].data());
  }
  return converted_[slot].data();
}

void PictureScaler::Widen(const std::uint32_t* in, std::uint32_t* out) const {
#if defined(__SSE2__)
  // A whole-number factor without seams (640, 1280, 2560 wide): four source
  // pixels at a time, each spread over its screen columns by whole stores.
  if (factor_ == 2) {
    for (int x = 0; x < kColumns; x += 4, out += 8) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(four, four));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(four, four));
    }
    return;
  }
  if (factor_ >= 4 && factor_ % 4 == 0) {
    for (int x = 0; x < kColumns; x += 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      const __m128i each[4] = {_mm_shuffle_epi32(four, 0x00), _mm_shuffle_epi32(four, 0x55),
                               _mm_shuffle_epi32(four, 0xAA), _mm_shuffle_epi32(four, 0xFF)};
      for (const __m128i& pixel : each) {
        for (int i = 0; i < factor_; i += 4, out += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixel);
      }
    }
    return;
  }
#endif
  const std::size_t width = column_source_.size();
  for (std::size_t x = 0; x < width; ++x) out[x] = in[column_source_[x]];
}

void PictureScaler::WidenIndices(const std::uint8_t* in, std::uint32_t* out) const {
  // Only rows that no seam row blends come here (at 600 or 1200 high, say,
  // every row; at the window's own sizes, 480 high and its multiples, none).
  const std::size_t width = column_source_.size();
  for (std::size_t x = 0; x < width; ++x) out[x] = colours_[in[column_source_[x]]];
}

std::span<const ScreenRect> PictureScaler::Draw(std::span<const std::uint8_t> pixels, const std::uint32_t* colours,
                                                std::uint32_t* target, std::size_t pitch, ScreenRect area,
                                                const Rows* kept) {
  written_.clear();
  if (area.width <= 0 || area.height <= 0 || pixels.size() < FrameBufferSize) return written_;
  if (!(area == area_)) {
    Layout(area);
    kept = nullptr;
  }
  std::copy(colours, colours + colours_.size(), colours_.begin());
  FindChanges(pixels.data(), kept);
  // The colours or pixels may have changed since the last frame.
  converted_row_[0] = converted_row_[1] = -1;
  // The screen row of this frame that holds source row `widened_row`.
  const std::uint32_t* widened = nullptr;
  int widened_row = -1;
  const std::size_t width = static_cast<std::size_t>(area.width);
  for (int y = 0; y < area.height; ++y) {
    const ScaleTap tap = rows_[static_cast<std::size_t>(y)];
    if (!changed_[tap.first] && (tap.weight == 0 || !changed_[tap.first + 1u])) continue;
    std::uint32_t* out = target + static_cast<std::size_t>(area.y + y) * pitch + static_cast<std::size_t>(area.x);
    if (tap.weight == 0) {
      // One source row: through the colours and widened in one pass into
      // the first screen row showing it, and the others a copy of that one.
      // (The screen rows of a source row are one run, drawn all or none.)
      if (widened_row == tap.first) {
        std::memcpy(out, widened, width * sizeof *out);
      } else if (seam_neighbour_.test(tap.first)) {
        // A seam row beside it is drawn too (its pixels or colours changed),
        // and needs the row through the colours: widened from that.
        const std::uint32_t* upper = Converted(pixels.data(), tap.first);
        Widen(upper, out);
        for (const SeamColumn& seam : seam_columns_) {
          out[seam.x] = Blend(upper[seam.first], upper[seam.first + 1], seam.weight);
        }
        widened = out;
        widened_row = tap.first;
      } else {
        const std::uint8_t* in = pixels.data() + static_cast<std::ptrdiff_t>(tap.first) * kColumns;
        WidenIndices(in, out);
        for (const SeamColumn& seam : seam_columns_) {
          out[seam.x] = Blend(colours_[in[seam.first]], colours_[in[seam.first + 1]], seam.weight);
        }
        widened = out;
        widened_row = tap.first;
      }
    } else {
      // A seam between two source rows: blended at the source's width, then
      // widened. The seam columns blend across first and then down, as
      // everywhere else, so that their rounding is the same.
      const std::uint32_t* upper = Converted(pixels.data(), tap.first);
      const std::uint32_t* lower = Converted(pixels.data(), tap.first + 1);
      BlendRows(upper, lower, tap.weight, blended_.data(), kColumns);
      Widen(blended_.data(), out);
      for (const SeamColumn& seam : seam_columns_) {
        out[seam.x] = Blend(Blend(upper[seam.first], upper[seam.first + 1], seam.weight),
                            Blend(lower[seam.first], lower[seam.first + 1], seam.weight), tap.weight);
      }
    }
    if (!written_.empty() && written_.back().y + written_.back().height == area.y + y) {
      ++written_.back().height;
    } else {
      written_.push_back({area.x, area.y + y, area.width, 1});
    }
  }
  return written_;
}

std::array<std::uint32_t, 256> ColoursAt(int red_shift, int green_shift, int blue_shift, std::uint32_t alpha,
                                         const ColourTable& table) {
  std::array<std::uint32_t, 256> colours = ColourTableRgb32(table);
  for (std::uint32_t& colour : colours) {
    colour = ((colour >> 16) & 0xFFu) << red_shift | ((colour >> 8) & 0xFFu) << green_shift |
             (colour & 0xFFu) << blue_shift | alpha;
  }
  return colours;
}

void FillPixels(std::uint32_t* pixels, std::size_t pitch, const ScreenRect& rect, std::uint32_t value) {
  for (int y = rect.y; y < rect.y + rect.height; ++y) {
    std::uint32_t* row = pixels + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(rect.x);
    std::fill(row, row + rect.width, value);
  }
}

}  // namespace vulqa

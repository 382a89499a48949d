/*
 * Works out where an image lands in the 320 x 200 picture, resamples that part in linear light,
 * and builds the finished picture once its colours are quantized. A Placement ties the steps
 * together: Place makes it, FitPixels resamples by it, and PictureFromColours needs the same one
 * again, with one index for each placed pixel. AllowedReduction uses the same placing to say how
 * far a decoder may shrink the image first. Between calls nothing is kept but two lookup tables,
 * filled on first use and constant afterwards.
 */
#include "convert/from_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace vulqa::convert {

namespace {

constexpr double kScreenAspect = 4.0 / 3.0;

double SrgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

const std::array<float, 256>& LinearTable() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(SrgbToLinear(i / 255.0));
    return t;
  }();
  return table;
}

// Linear light back to 8-bit sRGB, finely enough that dark tones keep their steps.
constexpr int kEncodeSteps = 8192;
const std::array<std::uint8_t, kEncodeSteps + 1>& EncodeTable() {
  static const std::array<std::uint8_t, kEncodeSteps + 1> table = [] {
    std::array<std::uint8_t, kEncodeSteps + 1> t{};
    // Near black, one 8-bit step is 1 / 255 / 12.92, about 0.0003 of full light, or some 2.5 table
    // steps. Index 8192 is included because 1.0 lands exactly there.
    for (int i = 0; i <= kEncodeSteps; ++i) {
      t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(LinearToSrgb(double(i) / kEncodeSteps) * 255));
    }
    return t;
  }();
  return table;
}

std::uint8_t Encode(float linear) {
  // The Lanczos kernel has negative lobes, so beside a sharp edge a sum can fall below 0 or rise
  // above 1. Unclamped, it would index outside the table.
  const float clamped = std::clamp(linear, 0.0f, 1.0f);
  return EncodeTable()[static_cast<std::size_t>(clamped * kEncodeSteps + 0.5f)];
}

double Lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = std::numbers::pi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output pixel along one axis, the source pixels that feed it and
// their weights: a Lanczos-3 kernel widened by the shrink factor.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> AxisTaps(double start, double length, int source_size, int out_size) {
  const double scale = length / out_size;
  // scale is source pixels for each output pixel. Shrinking 640 to 320 gives 2, so the kernel
  // reaches 6 source pixels either way and averages out detail too fine for the output. When
  // enlarging, the kernel keeps its own width.
  const double widen = std::max(scale, 1.0);
  const double support = 3.0 * widen;
  std::vector<Taps> taps(static_cast<std::size_t>(out_size));
  for (int i = 0; i < out_size; ++i) {
    const double centre = start + (i + 0.5) * scale;
    // Source pixel j has its centre at j + 0.5. The range is cut at the image's edges, not the
    // crop's, so the outermost output pixels of a cropped image also take in a little from beyond
    // the crop.
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last = std::min(source_size - 1, static_cast<int>(std::ceil(centre + support)));
    Taps& t = taps[static_cast<std::size_t>(i)];
    t.first = first;
    double sum = 0;
    std::vector<double> w;
    for (int j = first; j <= last; ++j) {
      w.push_back(Lanczos3((j + 0.5 - centre) / widen));
      sum += w.back();
    }
    if (sum == 0) {  // cannot happen for a kernel centred inside the source; keep the nearest pixel then
      w.assign(w.size(), 0.0);
      w[static_cast<std::size_t>(std::clamp(static_cast<int>(centre) - first, 0, static_cast<int>(w.size()) - 1))] = 1.0;
      sum = 1.0;
    }
    // Dividing by the sum makes the weights add up to 1 even where the image's edge cut the kernel
    // short, so flat areas keep their brightness.
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return taps;
}

// The placed part of the image at the picture's resolution, as opaque 8-bit
// sRGB (transparent parts over black).
std::vector<std::uint8_t> Resample(const RgbaImage& image, const Placement& p) {
  const std::vector<Taps> columns = AxisTaps(p.source_x, p.source_width, image.width, p.width);
  const std::vector<Taps> rows = AxisTaps(p.source_y, p.source_height, image.height, p.height);
  // Centres move down with each output row, so the first row's taps and the last row's bound the
  // source rows needed. The placement must have at least one row for front() and back().
  const int row_first = rows.front().first;
  const int row_last = rows.back().first + static_cast<int>(rows.back().weights.size()) - 1;
  const std::array<float, 256>& linear = LinearTable();

  // Across first: every source row that any output row needs, shrunk to the
  // output's width, in linear light with the colour weighted by its alpha.
  const std::size_t out_w = static_cast<std::size_t>(p.width);
  std::vector<float> across(static_cast<std::size_t>(row_last - row_first + 1) * out_w * 3);
  std::vector<float> line(static_cast<std::size_t>(image.width) * 3);
  for (int y = row_first; y <= row_last; ++y) {
    const std::uint8_t* src = image.rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) * 4;
    for (int x = 0; x < image.width; ++x) {
      const float alpha = src[x * 4 + 3] / 255.0f;
      // Since the weighted colour is never divided by alpha again, this alone composites over
      // black: white with alpha 128 goes in as 0.502 of full light.
      for (int c = 0; c < 3; ++c) line[static_cast<std::size_t>(x * 3 + c)] = linear[src[x * 4 + c]] * alpha;
    }
    float* out = &across[static_cast<std::size_t>(y - row_first) * out_w * 3];
    for (std::size_t x = 0; x < out_w; ++x) {
      const Taps& t = columns[x];
      float r = 0, g = 0, b = 0;
      const float* in = &line[static_cast<std::size_t>(t.first) * 3];
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        r += in[k * 3] * t.weights[k];
        g += in[k * 3 + 1] * t.weights[k];
        b += in[k * 3 + 2] * t.weights[k];
      }
      out[x * 3] = r;
      out[x * 3 + 1] = g;
      out[x * 3 + 2] = b;
    }
  }

  // Then down.
  std::vector<std::uint8_t> result(out_w * static_cast<std::size_t>(p.height) * 4);
  std::vector<float> sum(out_w * 3);
  for (int y = 0; y < p.height; ++y) {
    const Taps& t = rows[static_cast<std::size_t>(y)];
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const float* in = &across[static_cast<std::size_t>(t.first - row_first + static_cast<int>(k)) * out_w * 3];
      const float w = t.weights[k];
      for (std::size_t i = 0; i < out_w * 3; ++i) sum[i] += in[i] * w;
    }
    std::uint8_t* out = &result[static_cast<std::size_t>(y) * out_w * 4];
    for (std::size_t x = 0; x < out_w; ++x) {
      for (int c = 0; c < 3; ++c) out[x * 4 + static_cast<std::size_t>(c)] = Encode(sum[x * 3 + static_cast<std::size_t>(c)]);
      out[x * 4 + 3] = 255;
    }
  }
  return result;
}

struct Lab {
  double l = 0, a = 0, b = 0;
};

// CIE Lab under a D65 white, where plain distance roughly follows how different two colours look;
// SmoothOrder relies on that. White comes out at l = 100 with a and b near 0.
Lab ToLab(const Rgb8& c) {
  const double r = SrgbToLinear(c.red / 255.0), g = SrgbToLinear(c.green / 255.0), b = SrgbToLinear(c.blue / 255.0);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  return Lab{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

// The colours in a closed round in which each is next to colours like it:
// nearest neighbour first, then crossings undone (2-opt). The round is closed
// because the cycling brings the last entry's colour back next to the first.
std::vector<int> SmoothOrder(const std::vector<Lab>& colours) {
  const int n = static_cast<int>(colours.size());
  std::vector<double> distance(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const Lab& p = colours[static_cast<std::size_t>(i)];
      const Lab& q = colours[static_cast<std::size_t>(j)];
      distance[static_cast<std::size_t>(i * n + j)] = std::hypot(p.l - q.l, p.a - q.a, p.b - q.b);
    }
  }
  auto d = [&](int i, int j) { return distance[static_cast<std::size_t>(i * n + j)]; };

  std::vector<int> order;
  std::vector<bool> used(static_cast<std::size_t>(n), false);
  // The walk starts at the darkest colour and steps to the nearest unused one. The reversals below
  // never touch position 0, so that colour stays first in the result.
  int current = 0;
  for (int i = 1; i < n; ++i) {
    if (colours[static_cast<std::size_t>(i)].l < colours[static_cast<std::size_t>(current)].l) current = i;
  }
  for (int k = 0; k < n; ++k) {
    order.push_back(current);
    used[static_cast<std::size_t>(current)] = true;
    int next = -1;
    for (int j = 0; j < n; ++j) {
      if (!used[static_cast<std::size_t>(j)] && (next < 0 || d(current, j) < d(current, next))) next = j;
    }
    current = next;
  }
  // With three colours or fewer, every colour is next to every other in a closed round, so no
  // order is shorter.
  if (n < 4) return order;
  for (int pass = 0; pass < 200; ++pass) {
    bool improved = false;
    for (int i = 0; i < n - 1; ++i) {
      for (int j = i + 2; j < n; ++j) {
        // These two edges, first to second and last to first, share the first colour, so there is
        // nothing to uncross. Starting j at i + 2 leaves out the other neighbouring pairs.
        if (i == 0 && j == n - 1) continue;
        const int a = order[static_cast<std::size_t>(i)], b = order[static_cast<std::size_t>(i + 1)];
        const int c = order[static_cast<std::size_t>(j)], e = order[static_cast<std::size_t>((j + 1) % n)];
        // Reversing i + 1 to j swaps edges a-b and c-e for a-c and b-e and leaves the other
        // distances as they were. The margin keeps rounding noise from counting as progress and
        // using up the passes.
        if (d(a, c) + d(b, e) < d(a, b) + d(c, e) - 1e-9) {
          std::reverse(order.begin() + i + 1, order.begin() + j + 1);
          improved = true;
        }
      }
    }
    if (!improved) break;
  }
  return order;
}

}  // namespace

Placement Place(int width, int height, Fit fit) {
  Placement p;
  const double aspect = static_cast<double>(width) / height;
  if (fit == Fit::kContain) {
    p.source_width = width;
    p.source_height = height;
    // The image's shape in the picture's pixels, each 1.2 times as tall as
    // wide on the 4:3 screen (5 x 6), by the fit every host places with; at
    // least a pixel either way, however thin the image.
    const ScreenRect area = FitArea(PictureWidth, PictureHeight, 5, 6, width, height);
    p.width = std::max(area.width, 1);
    p.height = std::max(area.height, 1);
    p.x = (PictureWidth - p.width) / 2;
    p.y = (PictureHeight - p.height) / 2;
  } else {
    p.width = PictureWidth;
    p.height = PictureHeight;
    // Wider than the screen: the full height is kept and the sides are cut equally. A 1600 x 900
    // image keeps 1200 columns from source_x = 200.
    if (aspect > kScreenAspect) {
      p.source_height = height;
      p.source_width = height * kScreenAspect;
      p.source_x = (width - p.source_width) / 2;
    } else {
      p.source_width = width;
      p.source_height = width / kScreenAspect;
      p.source_y = (height - p.source_height) / 2;
    }
  }
  return p;
}

int AllowedReduction(int width, int height, Fit fit) {
  const Placement p = Place(width, height, fit);
  // Largest first, so the first that passes is the most shrinking allowed. For 3200 x 2400 under
  // kCover, 8 would leave 400 columns where 640 are needed, while 4 leaves 800 x 600, so the
  // answer is 4.
  for (int reduction : {8, 4, 2}) {
    if (p.source_width / reduction >= 2.0 * p.width && p.source_height / reduction >= 2.0 * p.height) return reduction;
  }
  return 1;
}

std::vector<std::uint8_t> FitPixels(const RgbaImage& image, const Placement& placement) { return Resample(image, placement); }

Picture PictureFromColours(const Placement& p, std::span<const std::uint8_t> indices, std::span<const Rgb8> colours) {
  const int n = static_cast<int>(colours.size());
  if (n < 1 || n > kCyclingEntries) throw std::invalid_argument("a picture takes 1 to 253 colours");
  if (indices.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height)) {
    throw std::invalid_argument("one colour index for each placed pixel");
  }
  std::vector<Lab> lab;
  for (const Rgb8& c : colours) lab.push_back(ToLab(c));
  const std::vector<int> order = SmoothOrder(lab);

  // With fewer colours than entries, each colour takes a run of entries, so
  // the cycling still turns through all 253 without black gaps; pixels use
  // the first entry of their colour's run.
  Picture picture;
  std::array<std::uint8_t, 256> entry_of{};
  for (int position = 0; position < n; ++position) {
    // Rounded up, this is the smallest j for which j * n / 253 below gives this position: the
    // start of the colour's run. With 3 colours, position 1 starts at 85 (255 / 253 is 1, 252 /
    // 253 is 0), which is entry 87. The two formulas must change together, or pixels would point
    // into a neighbour's run.
    const int first = (position * kCyclingEntries + n - 1) / n;
    entry_of[static_cast<std::size_t>(order[static_cast<std::size_t>(position)])] = static_cast<std::uint8_t>(kFirstCycling + first);
  }
  for (int j = 0; j < kCyclingEntries; ++j) {
    const Rgb8& c = colours[static_cast<std::size_t>(order[static_cast<std::size_t>(j * n / kCyclingEntries)])];
    const std::size_t e = static_cast<std::size_t>(kFirstCycling + j) * 3;
    picture.palette[e] = Intensity6(c.red);
    picture.palette[e + 1] = Intensity6(c.green);
    picture.palette[e + 2] = Intensity6(c.blue);
  }
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t index = indices[static_cast<std::size_t>(y * p.width + x)];
      // Without this check, an index past the colours would read a 0 from entry_of and the pixel
      // would silently turn into the black of the bars.
      if (index >= n) throw std::invalid_argument("a colour index beyond the colours");
      picture.pixels[static_cast<std::size_t>((p.y + y) * PictureWidth + p.x + x)] = entry_of[index];
    }
  }
  return picture;
}

}  // namespace vulqa::convert

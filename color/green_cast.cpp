/*
 * Scores how widespread a green cast is, 0 to 1, in 8-bit frames. A frame is thinned to a sparse
 * grid, and measure finds its valid pixels, the share of them that lean green and their median
 * green-to-blue ratio. A frame scores above zero only if the whole thinned frame leans green, at
 * least 60 % of its regions agree, and both mid-tones and highlights lean green. The score
 * multiplies how far ratio, coverage and regional support clear their thresholds.
 */
#include "color/green_cast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "color/bands.h"
#include "color/numeric.h"

namespace fathomly {
namespace {

using Pixel = std::array<float, 3>;
using numeric::clamp;

// With fewer valid pixels than this, coverage and ratio stay 0, so such a set or region never
// counts as green.
constexpr std::size_t kMinValid = 16;

inline float luma_of(const Pixel& p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

inline bool is_valid(const Pixel& p, float y) { return y > 0.06f && y < 0.88f && std::max({p[0], p[1], p[2]}) < 0.97f; }

// Green leads both other channels while blue stays substantial and above red.
inline bool is_candidate(const Pixel& p) {
  const float r = p[0], g = p[1], b = p[2];
  // (0.3, 0.6, 0.45) passes all four: 0.6 > 0.504, 0.6 > 0.345, 0.45 > 0.288 and 0.45 > 0.255.
  return g > 1.12f * b && g > 1.15f * r && b > 0.48f * g && b > 0.85f * r;
}

// The 0.02 floor keeps a pixel without blue from dividing by zero.
inline float green_blue_ratio(const Pixel& p) { return p[1] / std::max(p[2], 0.02f); }

struct Summary {
  double coverage = 0.0;
  float ratio = 0.0f;
};

// measure() without keeping the valid pixels; `ratios` is scratch space.
Summary summarize(std::span<const Pixel> pixels, std::vector<float>& ratios) {
  ratios.clear();
  std::size_t candidates = 0;
  for (const Pixel& p : pixels) {
    if (!is_valid(p, luma_of(p))) continue;
    ratios.push_back(green_blue_ratio(p));
    candidates += is_candidate(p) ? 1 : 0;
  }
  if (ratios.size() < kMinValid) return {};
  return {static_cast<double>(candidates) / static_cast<double>(ratios.size()), numeric::median(ratios)};
}

// Sizes of `parts` consecutive pieces of `count` items, the first pieces one longer.
std::vector<std::size_t> split_sizes(std::size_t count, std::size_t parts) {
  // 10 items in 3 parts give 4, 3, 3; fewer items than parts leave the trailing parts empty.
  std::vector<std::size_t> sizes(parts, count / parts);
  for (std::size_t i = 0; i < count % parts; ++i) ++sizes[i];
  return sizes;
}

std::size_t thinning_step(std::size_t pixels) {
  // floor(sqrt(pixels / 20000)) in integers, so 80,000 pixels give exactly 2.
  auto step = static_cast<std::size_t>(std::sqrt(static_cast<double>(pixels) / 20000.0));
  while ((step + 1) * (step + 1) * 20000 <= pixels) ++step;
  while (step > 0 && step * step * 20000 > pixels) --step;
  // Frames under 20,000 pixels would get step 0; they are kept whole.
  return std::max<std::size_t>(1, step);
}

}  // namespace

GreenMeasure measure(std::span<const Pixel> pixels) {
  GreenMeasure m;
  std::size_t candidates = 0;
  for (const Pixel& p : pixels) {
    const float y = luma_of(p);
    if (!is_valid(p, y)) continue;
    m.valid.push_back(p);
    m.luma.push_back(y);
    candidates += is_candidate(p) ? 1 : 0;
  }
  if (m.valid.size() < kMinValid) return m;
  std::vector<float> ratios;
  ratios.reserve(m.valid.size());
  for (const Pixel& p : m.valid) ratios.push_back(green_blue_ratio(p));
  m.coverage = static_cast<double>(candidates) / static_cast<double>(m.valid.size());
  m.ratio = numeric::median(ratios);
  return m;
}

double frame_green_cast(const Image8& frame) {
  if (frame.channels != 3) return 0.0;
  const auto rows = static_cast<std::size_t>(frame.height);
  const auto cols = static_cast<std::size_t>(frame.width);
  const std::size_t step = thinning_step(rows * cols);
  // Every step-th row and column from 0 is kept: 1080 × 1920 gives step 10 and 108 × 192 thinned
  // pixels.
  const std::size_t thin_rows = rows == 0 ? 0 : (rows - 1) / step + 1;
  const std::size_t thin_cols = cols == 0 ? 0 : (cols - 1) / step + 1;

  std::vector<Pixel> thin;
  thin.reserve(thin_rows * thin_cols);
  for (std::size_t y = 0; y < rows; y += step) {
    const std::uint8_t* row = frame.row(static_cast<int>(y));
    for (std::size_t x = 0; x < cols; x += step) {
      const std::uint8_t* p = row + 3 * x;
      thin.push_back(
          {static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f, static_cast<float>(p[2]) / 255.0f});
    }
  }

  const GreenMeasure whole = measure(thin);
  // whole.ratio holds a single-precision median, so it is compared in single precision.
  if (whole.coverage < 0.45 || static_cast<float>(whole.ratio) <= 1.12f) return 0.0;

  // Regions: a 3 x 3 grid of the thinned frame, or 9 runs of its pixels when
  // the grid leaves fewer than 6 non-empty cells.
  std::vector<std::vector<Pixel>> regions;
  const auto band_rows = split_sizes(thin_rows, 3);
  const auto part_cols = split_sizes(thin_cols, 3);
  std::size_t y0 = 0;
  for (std::size_t band : band_rows) {
    std::size_t x0 = 0;
    for (std::size_t part : part_cols) {
      if (band > 0 && part > 0) {
        auto& region = regions.emplace_back();
        region.reserve(band * part);
        for (std::size_t y = y0; y < y0 + band; ++y)
          region.insert(region.end(), thin.begin() + static_cast<std::ptrdiff_t>(y * thin_cols + x0),
                        thin.begin() + static_cast<std::ptrdiff_t>(y * thin_cols + x0 + part));
      }
      x0 += part;
    }
    y0 += band;
  }
  // A thinned frame one row or column deep gives only 3 cells and falls back to runs. With fewer
  // than 9 pixels some runs are empty and cast no vote.
  if (regions.size() < 6) {
    regions.clear();
    std::size_t start = 0;
    for (std::size_t length : split_sizes(thin.size(), 9)) {
      regions.emplace_back(thin.begin() + static_cast<std::ptrdiff_t>(start),
                           thin.begin() + static_cast<std::ptrdiff_t>(start + length));
      start += length;
    }
  }

  std::vector<float> scratch;
  std::size_t votes = 0;
  for (const auto& region : regions) {
    const Summary s = summarize(region, scratch);
    votes += (s.coverage >= 0.4 && s.ratio > 1.1f) ? 1 : 0;
  }
  // regions holds at least 6 cells or exactly 9 runs, so the division is defined: 7 votes of 9
  // give 0.78.
  const double support = static_cast<double>(votes) / static_cast<double>(regions.size());

  // Brightness bands of the valid pixels: mid-tones and highlights must both lean green.
  std::vector<float> sorted_luma = whole.luma;
  float q[2];
  numeric::quantiles(sorted_luma, {35.0, 70.0}, 100.0, q);
  bool agree = true;
  for (int band = 0; band < 2 && agree; ++band) {
    scratch.clear();
    for (std::size_t i = 0; i < whole.valid.size(); ++i) {
      const float y = whole.luma[i];
      // Pixels exactly at the 70th percentile fall in both bands; the loop stops at the first band
      // that fails.
      const bool inside = band == 0 ? (q[0] <= y && y <= q[1]) : (y >= q[1]);
      if (inside) scratch.push_back(green_blue_ratio(whole.valid[i]));
    }
    agree = scratch.size() >= kMinValid && numeric::median(scratch) > 1.1f;
  }
  if (support < 0.6 || !agree) return 0.0;

  // Ratio 1.25, coverage 0.6 and support 7/9 give 0.5 × 0.714 × 0.778 ≈ 0.28.
  return clamp((whole.ratio - 1.1) / 0.3, 0.0, 1.0) * clamp((whole.coverage - 0.35) / 0.35, 0.0, 1.0) * support;
}

double green_cast_across_frames(std::vector<double> amounts) {
  if (amounts.empty()) return 0.0;
  const auto positive = std::count_if(amounts.begin(), amounts.end(), [](double a) { return a > 0.0; });
  // Zeros still enter the median: amounts 0.3, 0, 0.5, 0.4, 0.2 have 4 of 5 positive and give 0.3.
  if (static_cast<double>(positive) / static_cast<double>(amounts.size()) < 0.6) return 0.0;
  return numeric::median(amounts);
}

double estimate_green_cast(const std::vector<Image8>& frames) {
  std::vector<double> amounts(frames.size());
  // Frames are judged independently, shared out over the cores.
  bands::run(frames.size(), 1, 0, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) amounts[i] = frame_green_cast(frames[i]);
  });
  return green_cast_across_frames(std::move(amounts));
}

}  // namespace fathomly

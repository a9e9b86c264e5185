#include "color/water_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "color/numeric.h"
#include "color/srgb.h"
#include "media/errors.h"

namespace fathomly {
namespace {

using numeric::clamp;

// TUNING (temporary overrides while the constants are chosen)
double tuned(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v ? std::atof(v) : fallback;
}

constexpr std::size_t kSampleBudget = 1u << 17;

using Histogram = std::array<std::uint64_t, 256>;

// The level at fraction q of the counted values, interpolated between the two
// nearest ranks, in linear light.
double histogram_quantile(const Histogram& hist, std::uint64_t n, double q, const std::array<float, 256>& value) {
  const double h = static_cast<double>(n - 1) * q;
  const auto k = static_cast<std::uint64_t>(std::floor(h));
  auto at = [&](std::uint64_t rank) {
    std::uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += hist[v];
      if (seen > rank) return static_cast<double>(value[v]);
    }
    return static_cast<double>(value[255]);
  };
  const double low = at(k);
  if (k + 1 >= n) return low;
  return low + (h - static_cast<double>(k)) * (at(k + 1) - low);
}

double smooth(double low, double high, double v) {
  const double t = clamp((v - low) / (high - low), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

WaterProfile estimate_water(const std::vector<Image8>& frames) {
  if (frames.empty()) throw ValueError("No usable image samples were found.");
  const std::array<float, 256>& linear = srgb8_to_linear();
  static const std::array<float, 256> level = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(v) / 255.0f;
    return t;
  }();

  const double q_low = tuned("W_QLOW", 0.01);
  const double q_white = tuned("W_QWHITE", 0.995);
  const double white_max = tuned("W_WHITE", 0.95);
  const double dark = tuned("W_DARK", 0.02);
  const double gain_cap = tuned("W_GAINCAP", 20.0);
  const double kappa = tuned("W_KAPPA", 0.2);
  const double exposure_cap = tuned("W_EXPCAP", 3.0);
  const double cast_low = tuned("W_CAST0", 0.15), cast_high = tuned("W_CAST1", 0.45);
  const double veil_low = tuned("W_VEIL0", 0.03), veil_high = tuned("W_VEIL1", 0.08);
  const double range_low = tuned("W_RANGE0", 0.015), range_high = tuned("W_RANGE1", 0.05);
  const int iterations = static_cast<int>(tuned("W_ITER", 0));
  const double sigma = tuned("W_SIGMA", 0.3);

  // Per-channel and luma histograms of every pixel.
  std::array<Histogram, 3> hist{};
  Histogram luma_hist{};
  std::uint64_t count = 0;
  for (const Image8& frame : frames) {
    const std::uint8_t* p = frame.data.data();
    const std::size_t pixels = frame.pixel_count();
    for (std::size_t i = 0; i < pixels; ++i, p += 3) {
      ++hist[0][p[0]];
      ++hist[1][p[1]];
      ++hist[2][p[2]];
      ++luma_hist[static_cast<int>(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2] + 0.5f)];
    }
    count += pixels;
  }
  if (count == 0) return {};

  std::array<double, 3> low{};
  for (int c = 0; c < 3; ++c) low[c] = histogram_quantile(hist[c], count, q_low, linear);
  const double luma_range =
      histogram_quantile(luma_hist, count, 0.99, level) - histogram_quantile(luma_hist, count, 0.01, level);

  // Samples above the dark level, none clipped, on a regular thinning of every frame.
  const std::size_t stride = std::max<std::size_t>(1, (count + kSampleBudget - 1) / kSampleBudget);
  std::array<std::vector<float>, 3> signal;
  for (const Image8& frame : frames) {
    const std::uint8_t* px = frame.data.data();
    const std::size_t pixels = frame.pixel_count();
    for (std::size_t i = 0; i < pixels; i += stride) {
      const std::uint8_t* p = px + 3 * i;
      if (std::max({p[0], p[1], p[2]}) >= 250) continue;
      for (int c = 0; c < 3; ++c)
        signal[c].push_back(std::max(0.0f, linear[p[c]] - static_cast<float>(low[c])));
    }
  }
  const std::size_t n = signal[0].size();
  if (n < 16) return {};

  std::array<double, 3> mean{};
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
    for (float v : signal[c]) sum += v;
    mean[c] = sum / static_cast<double>(n);
  }
  std::array<double, 3> gains{};
  for (int c = 0; c < 3; ++c) gains[c] = 1.0 / std::max(mean[c], 1e-5);
  for (int it = 0; it < iterations; ++it) {
    std::array<double, 3> sum{};
    double weights = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double b[3] = {gains[0] * signal[0][i], gains[1] * signal[1][i], gains[2] * signal[2][i]};
      const double s = b[0] + b[1] + b[2];
      if (s <= 1e-6) continue;
      double chroma = 0.0;
      for (double v : b) chroma += (3.0 * v / s - 1.0) * (3.0 * v / s - 1.0);
      const double w = std::exp(-chroma / (sigma * sigma));
      for (int c = 0; c < 3; ++c) sum[c] += w * signal[c][i];
      weights += w;
    }
    if (weights <= 0.0) break;
    for (int c = 0; c < 3; ++c) gains[c] = 1.0 / std::max(sum[c] / weights, 1e-5);
  }
  const double smallest = std::min({gains[0], gains[1], gains[2]});
  for (double& g : gains) g = std::min(g / smallest, gain_cap);

  const double cast = std::log(gains[0] / std::max(gains[1], gains[2]));
  // Water shows in the darkest tones: their veil is green or blue, never red.
  // The darkest pixels by luma (not the darkest of each channel, which may be
  // different objects of strong color) show the veil's color.
  std::uint64_t dark_code = 0;
  {
    const auto rank = static_cast<std::uint64_t>(q_low * static_cast<double>(count - 1));
    std::uint64_t seen = 0;
    while (dark_code < 255 && (seen += luma_hist[dark_code]) <= rank) ++dark_code;
  }
  std::array<double, 3> shadow{};
  std::uint64_t shadow_count = 0;
  for (const Image8& frame : frames) {
    const std::uint8_t* p = frame.data.data();
    const std::size_t pixels = frame.pixel_count();
    for (std::size_t i = 0; i < pixels; ++i, p += 3) {
      if (static_cast<std::uint64_t>(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2] + 0.5f) > dark_code) continue;
      for (int c = 0; c < 3; ++c) shadow[c] += linear[p[c]];
      ++shadow_count;
    }
  }
  for (double& v : shadow) v /= static_cast<double>(std::max<std::uint64_t>(shadow_count, 1));
  const double veil_lead = linear_to_srgb(std::max(shadow[1], shadow[2])) - linear_to_srgb(shadow[0]);
  const double gate = tuned("W_GATE", 1) == 1 ? smooth(veil_low, veil_high, veil_lead) : smooth(cast_low, cast_high, cast);
  const double amount = gate * smooth(range_low, range_high, luma_range);

  // Overall level: the least attenuated channel regains what the red deficit
  // suggests, within what keeps the brightest samples below white.
  double exposure = clamp(std::pow(gains[0], kappa), 1.0, exposure_cap);
  std::vector<float> brightest(n);
  for (std::size_t i = 0; i < n; ++i)
    brightest[i] = static_cast<float>(
        std::max({gains[0] * signal[0][i], gains[1] * signal[1][i], gains[2] * signal[2][i]}));
  float top[1];
  numeric::quantiles(brightest, {q_white}, 1.0, top);
  if (top[0] > 0.0f) exposure = std::min(exposure, (white_max - dark) / top[0]);

  if (std::getenv("W_DEBUG"))
    std::fprintf(stderr, "veil %.3f low %.4f %.4f %.4f gains %.2f %.2f %.2f cast %.2f range %.2f exp %.2f amount %.2f\n", veil_lead, low[0],
                 low[1], low[2], gains[0], gains[1], gains[2], cast, luma_range, exposure, amount);
  WaterProfile water;
  water.amount = amount;
  for (int c = 0; c < 3; ++c) {
    const double gain = exposure * gains[c];
    const double veil = std::max(0.0, low[c] - dark / gain);
    water.gains[c] = std::pow(gain, amount);
    water.veil[c] = veil * amount;
  }
  return water;
}

}  // namespace fathomly

/*
 * Three baseline corrections on 8-bit RGB frames. grey_world and exact_inverse work in linear
 * light through the srgb8_to_linear table and re-encode with to_code. stretch remaps the 8-bit
 * codes of each channel directly.
 */
#include "tools/waterbench/peers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "color/srgb.h"

namespace fathomly::waterbench {
namespace {

std::uint8_t to_code(double linear) {
  // Clamping to 0..1 before encoding makes out-of-range linear values saturate at code 0 or 255
  // instead of wrapping in the uint8_t cast.
  return static_cast<std::uint8_t>(std::nearbyint(linear_to_srgb(std::clamp(linear, 0.0, 1.0)) * 255.0));
}

}  // namespace

Image8 grey_world(const Image8& frame) {
  const auto& lin = srgb8_to_linear();
  std::array<double, 3> mean{};
  for (std::size_t i = 0; i < frame.data.size(); i += 3)
    for (int c = 0; c < 3; ++c) mean[c] += lin[frame.data[i + c]];
  const double target = (mean[0] + mean[1] + mean[2]) / 3.0;
  std::array<double, 3> gain{};
  // A channel whose mean is zero keeps gain 1 and is not divided by zero.
  for (int c = 0; c < 3; ++c) gain[c] = mean[c] > 0.0 ? target / mean[c] : 1.0;
  Image8 out = frame;
  for (std::size_t i = 0; i < out.data.size(); i += 3)
    for (int c = 0; c < 3; ++c) out.data[i + c] = to_code(lin[frame.data[i + c]] * gain[c]);
  return out;
}

Image8 stretch(const Image8& frame) {
  const std::size_t n = frame.pixel_count();
  Image8 out = frame;
  if (n == 0) return out;
  for (int c = 0; c < 3; ++c) {
    std::array<std::size_t, 256> hist{};
    for (std::size_t i = 0; i < n; ++i) ++hist[frame.data[3 * i + c]];
    auto percentile = [&](double q) {
      // rank indexes the sorted channel values, and the first code whose running count exceeds it
      // is returned. For example, n = 101 and q = 0.99 give rank 99, the second-largest value.
      const auto rank = static_cast<std::size_t>(q * static_cast<double>(n - 1));
      std::size_t seen = 0;
      for (int v = 0; v < 256; ++v) {
        seen += hist[v];
        if (seen > rank) return v;
      }
      return 255;
    };
    // hi is kept at least lo + 1, so a flat channel divides by 1 rather than 0.
    const int lo = percentile(0.01), hi = std::max(percentile(0.99), lo + 1);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = (frame.data[3 * i + c] - lo) * 255.0 / (hi - lo);
      out.data[3 * i + c] = static_cast<std::uint8_t>(std::nearbyint(std::clamp(v, 0.0, 255.0)));
    }
  }
  return out;
}

Image8 exact_inverse(const Image8& frame, const Water& water, double distance) {
  const auto& lin = srgb8_to_linear();
  Image8 out = frame;
  for (std::size_t i = 0; i < out.data.size(); i += 3)
    for (int c = 0; c < 3; ++c) {
      // This inverts the model render applies, v = L·t + B·(1 − t). render multiplies distance by
      // each pixel's range, so the inverse is exact only at range 1, where the chart is drawn, and
      // not for strobe-lit pixels.
      const double t = std::exp(-water.beta[c] * distance);
      out.data[i + c] = to_code((lin[frame.data[i + c]] - water.backscatter[c] * (1.0 - t)) / t);
    }
  return out;
}

}  // namespace fathomly::waterbench

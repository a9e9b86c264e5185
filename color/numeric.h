#pragma once
// Small numeric helpers shared by the color routines: clamping, rank-interpolated
// quantiles and medians. Internal to the color library.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace fathomly::numeric {

// min(max(x, lo), hi), except that NaN maps to `lo`, so a degenerate input can
// never reach an integer conversion as NaN.
template <class F>
inline F clamp(F x, F lo, F hi) {
  return x > lo ? (x < hi ? x : hi) : lo;
}

// 0 at or below `low`, 1 at or above `high`, a smooth cubic in between, in
// single precision.
struct Smooth {
  float low, span;
  constexpr Smooth(double lo, double hi) : low(static_cast<float>(lo)), span(static_cast<float>(hi - lo)) {}
  float operator()(float v) const {
    const float t = clamp((v - low) / span, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
  }
};

// Quantiles of `values` at the given fractions times `scale` (fractions in
// ascending order, e.g. {1, 50, 99} with scale 100 for percentiles): with the
// values sorted as s(0..n-1), h = (n - 1) * q, k = floor(h), the result is
// s(k) + (h - k) * (s(k + 1) - s(k)), or s(k) when h is whole. The vector is
// reordered. `values` must not be empty.
template <class F, std::size_t N>
inline void quantiles(std::vector<F>& values, const double (&fractions)[N], double scale, F (&out)[N]) {
  const std::size_t n = values.size();
  auto first = values.begin();
  for (std::size_t q = 0; q < N; ++q) {
    // (n - 1) * p is a whole number in double, so a whole h stays whole.
    const double h = static_cast<double>(n - 1) * fractions[q] / scale;
    const auto k = static_cast<std::size_t>(std::floor(h));
    // Earlier selections left every element at or after position k_prev in
    // [k_prev, n), so each selection only needs the remaining range.
    std::nth_element(first, values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    const F low = values[k];
    if (h == static_cast<double>(k) || k + 1 >= n) {
      out[q] = low;
    } else {
      const F high = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(k + 1), values.end());
      out[q] = static_cast<F>(static_cast<double>(low) +
                              (h - static_cast<double>(k)) * (static_cast<double>(high) - static_cast<double>(low)));
    }
    first = values.begin() + static_cast<std::ptrdiff_t>(k);
  }
}

// The middle value, or the mean of the two middle values (computed in F) for an
// even count. The vector is reordered; it must not be empty.
template <class F>
inline F median(std::vector<F>& values) {
  const std::size_t n = values.size();
  const std::size_t mid = n / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  const F upper = values[mid];
  if (n % 2 == 1) return upper;
  const F lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
  return (lower + upper) / F(2);
}

}  // namespace fathomly::numeric

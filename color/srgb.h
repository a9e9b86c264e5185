#pragma once
// The sRGB transfer function: encoded values (0..1, as stored in 8- and 16-bit
// samples) to linear light and back.
#include <array>
#include <cmath>
#include <cstdint>

namespace fathomly {

inline double srgb_to_linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

inline double linear_to_srgb(double v) {
  if (v <= 0.0) return 0.0;
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Linear light of every 8-bit level.
inline const std::array<float, 256>& srgb8_to_linear() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = static_cast<float>(srgb_to_linear(v / 255.0));
    return t;
  }();
  return table;
}

// linear_to_srgb on 0..1 in single precision, from a table of 16,385 points
// with linear interpolation: within 4e-6 of the exact value (a quarter of one
// 16-bit step), and exact in the linear segment near black. Inputs outside
// 0..1 are clamped; NaN gives 0.
inline float encode_srgb(float v) {
  constexpr int kSteps = 16384;
  static const std::array<float, kSteps + 1> table = [] {
    std::array<float, kSteps + 1> t{};
    for (int i = 0; i <= kSteps; ++i) t[i] = static_cast<float>(linear_to_srgb(static_cast<double>(i) / kSteps));
    return t;
  }();
  if (!(v > 0.0f)) return 0.0f;
  if (v >= 1.0f) return 1.0f;
  if (v <= 0.0031308f) return 12.92f * v;
  const float u = v * static_cast<float>(kSteps);
  const int k = static_cast<int>(u);
  const float f = u - static_cast<float>(k);
  return table[k] + f * (table[k + 1] - table[k]);
}

}  // namespace fathomly

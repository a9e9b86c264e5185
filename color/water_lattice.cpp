#include "color/water_lattice.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "color/bands.h"
#include "color/contrast.h"
#include "color/numeric.h"
#include "color/red_lift.h"
#include "color/srgb.h"

namespace fathomly {
namespace {

using numeric::clamp;

constexpr int kLatticeSize = 65;

// Input colors whose every channel is near white are left alone: they are
// highlights clipped by the camera and hold no water color to undo.
constexpr numeric::Smooth kClippedWhite(0.9, 1.0);
// Input colors that the relative gains would lift above white in some channel
// cannot come from as far away as the scene the correction was estimated on:
// a strobe lights them with white light, or they are close to the camera.
// They are corrected fully up to an excess of 1 and left as they are from 2.
constexpr numeric::Smooth kNear(1.0, 2.0);

}  // namespace

Lattice make_water_cube(const WaterProfile& water, const Profile& profile, const Adjustments& adjustments) {
  return make_water_cube(water, plan(profile, adjustments));
}

Lattice make_water_cube(const WaterProfile& water, const Correction& correction) {
  constexpr int n = kLatticeSize;
  const auto blend = static_cast<float>(correction.strength);
  const float red_amount = red_lift_amount(correction.profile, correction.strength, correction.recovery);
  const ContrastCurve contrast(correction.contrast);
  const auto saturation = static_cast<float>(water.saturation);

  // Coordinates and, per channel, the linear light after the veil and the gain,
  // and the same encoded (used as it is when the chroma stays as it is).
  std::array<float, n> coord{};
  // `relative`: the signal after the veil times the gain relative to the
  // least attenuated channel, at most 1 for anything as far as the scene.
  std::array<std::array<float, n>, 3> restored{}, encoded{}, relative{};
  const double least = std::min({water.gains[0], water.gains[1], water.gains[2]});
  for (int i = 0; i < n; ++i) {
    coord[i] = static_cast<float>(i) / static_cast<float>(n - 1);
    const double linear = srgb_to_linear(static_cast<double>(coord[i]));
    for (int c = 0; c < 3; ++c) {
      restored[c][i] = static_cast<float>(std::max(0.0, water.gains[c] * (linear - water.veil[c])));
      encoded[c][i] = encode_srgb(restored[c][i]);
      relative[c][i] = static_cast<float>(restored[c][i] / least);
    }
  }
  const bool chroma_step = saturation != 1.0f;
  const bool red_step = red_amount > 0.0f;

  Lattice cube;
  cube.n = n;
  cube.values.resize(static_cast<std::size_t>(n) * n * n * 3);
  float* const out = cube.values.data();

  auto build = [&](std::size_t i_begin, std::size_t i_end) {
    for (auto i = static_cast<int>(i_begin); i < static_cast<int>(i_end); ++i) {
      const float r = coord[i];
      float* point = out + static_cast<std::size_t>(i) * n * n * 3;
      for (int j = 0; j < n; ++j) {
        const float g = coord[j];
        for (int k = 0; k < n; ++k, point += 3) {
          const float b = coord[k];
          const float x[3] = {r, g, b};
          float e[3] = {encoded[0][i], encoded[1][j], encoded[2][k]};
          if (chroma_step) {
            float o[3] = {restored[0][i], restored[1][j], restored[2][k]};
            const float y = 0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2];
            for (int c = 0; c < 3; ++c) e[c] = encode_srgb(std::max(0.0f, y + saturation * (o[c] - y)));
          }
          const float excess = std::max({relative[0][i], relative[1][j], relative[2][k]});
          const float keep = std::max(kClippedWhite(std::min({r, g, b})), kNear(excess));
          float v[3];
          for (int c = 0; c < 3; ++c) {
            const float corrected = e[c] + keep * (x[c] - e[c]);
            v[c] = clamp(x[c] + blend * (corrected - x[c]), 0.0f, 1.0f);
          }
          if (red_step) v[0] = lift_red(r, g, b, v[0], v[1], v[2], red_amount);
          for (int c = 0; c < 3; ++c) point[c] = contrast(v[c]);
        }
      }
    }
  };
  bands::run(n, 1, 0, build);
  return cube;
}

}  // namespace fathomly

#pragma once
// The bounded red lift of the color-recovery lattice: red raised toward what the
// surviving green and blue suggest. Both correction models' lattices end with it.
// Internal to the color library.
#include <algorithm>

#include "base/profile.h"
#include "color/numeric.h"

namespace fathomly {

// 0.65 x recovery x strength x the profile's recovery capacity, each clamped to 0..1.
inline float red_lift_amount(const Profile& profile, double strength, double recovery) {
  using numeric::clamp;
  return static_cast<float>(0.65 * clamp(recovery, 0.0, 1.0) * clamp(strength, 0.0, 1.0) *
                            clamp(profile.recovery_capacity, 0.0, 1.0));
}

// The lifted red of the lattice point whose coordinates are (r, g, b) and whose
// corrected color so far is (R, G, B). The lift closes at most `amount` of the
// gap to 0.6 G + 0.4 B, only where the coordinates show some red, away from
// black and white.
inline float lift_red(float r, float g, float b, float R, float G, float B, float amount) {
  static constexpr numeric::Smooth red_evidence(0.06, 0.35), red_dark(0.02, 0.14), red_white(0.8, 1.0);
  const float guide = 0.6f * g + 0.4f * b;
  const float brightest = std::max({r, g, b});
  const float evidence = red_evidence(r / std::max(guide, 0.02f));
  const float shadows = red_dark(guide);
  const float highlights = 1.0f - red_white(brightest);
  const float target = 0.6f * G + 0.4f * B;
  const float deficit = std::max(target - R, 0.0f);
  return R + amount * evidence * shadows * highlights * deficit;
}

}  // namespace fathomly

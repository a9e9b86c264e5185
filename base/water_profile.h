#pragma once
// The parameters of the physical correction of one media file.
//
// Water veils a scene with scattered light and dims each channel by its own
// attenuation: in linear light, observed = true x t + veil, with a transmission
// t per channel (red lowest). The physical correction undoes this with one
// global mapping per channel, true = gain x (observed - veil), followed by a
// chroma factor around the luminance. Both come from the frames that also give
// the file's standard `Profile`, so one file gets one correction.
#include <array>

namespace fathomly {

struct WaterProfile {
  // Linear-light level subtracted from each channel (red, green, blue); >= 0.
  std::array<double, 3> veil{0.0, 0.0, 0.0};
  // Linear-light multiplier of each channel after the veil, 1 / transmission; > 0.
  std::array<double, 3> gains{1.0, 1.0, 1.0};
  // Chroma factor around the luminance after the gains; 1 leaves chroma as it is.
  double saturation = 1.0;
  // 0..1: how much of the estimated correction these parameters carry. Scenes
  // that show no water cast, and frames too flat to judge, get 0, which leaves
  // every color as it is.
  double amount = 0.0;
  bool operator==(const WaterProfile&) const = default;
};

}  // namespace fathomly

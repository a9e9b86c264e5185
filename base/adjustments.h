#pragma once
// The three user adjustments of a correction and the model they apply to, as
// one value.

namespace fathomly {

// Which correction the adjustments act on. Standard is the gentle per-channel
// tone curve (with its lattice where a green cast or color recovery calls for
// one); Physical removes the water's veil and attenuation, always through the
// lattice. Both come from the same assessment of a file.
enum class Model { Standard, Physical };

// The window's slider values divided by 100, as given: `plan`
// (base/correction.h) limits them to their ranges.
struct Adjustments {
  double strength = 1.0;  // blend of the corrected colors with the originals; 0 leaves them unchanged
  double recovery = 0.0;  // color recovery, 0..1
  double contrast = 0.0;  // contrast curve, -1..1; 0 leaves the tones unchanged
  Model model = Model::Standard;
  bool operator==(const Adjustments&) const = default;
};

// The adjustments of the sliders' or the command line's percentages: strength
// 0..150, recovery 0..100 (0 is off), contrast -100..100.
inline Adjustments adjustments_from_percent(double strength, double recovery, double contrast,
                                            Model model = Model::Standard) {
  return {strength / 100.0, recovery / 100.0, contrast / 100.0, model};
}

}  // namespace fathomly

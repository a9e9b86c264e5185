#pragma once
// The contrast S-curve, shared by the curves and both lattices. Internal to
// the color library.
#include <cmath>

#include "color/numeric.h"

namespace fathomly {

// v^e / (v^e + (1 - v)^e) with e = 2^contrast: contrast 1 steepens the middle
// tones, -1 flattens them, 0 leaves them as they are.
class ContrastCurve {
 public:
  // `contrast` is clamped to -1..1.
  explicit ContrastCurve(double contrast)
      : contrast_(numeric::clamp(contrast, -1.0, 1.0)),
        exponent_(std::exp2(contrast_)),
        exponent_f_(static_cast<float>(exponent_)) {}

  // Whether the curve leaves every value as it is.
  bool flat() const { return contrast_ == 0.0; }

  // The curve at `value`, which is clamped to 0..1 first.
  float operator()(float value) const {
    const float v = numeric::clamp(value, 0.0f, 1.0f);
    return flat() ? v : shape(v, exponent_f_);
  }
  double operator()(double value) const {
    const double v = numeric::clamp(value, 0.0, 1.0);
    return flat() ? v : shape(v, exponent_);
  }

 private:
  template <class F>
  static F shape(F v, F e) {
    const F lifted = std::pow(v, e);
    return lifted / (lifted + std::pow(F(1) - v, e));
  }

  double contrast_;
  double exponent_;
  float exponent_f_;
};

}  // namespace fathomly

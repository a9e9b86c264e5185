#include "color/correction.h"

#include "color/numeric.h"

namespace fathomly {

Correction plan(const Profile& profile, const Adjustments& adjustments) {
  using numeric::clamp;
  Correction out;
  out.profile = profile;
  out.given = adjustments;
  out.strength = clamp(adjustments.strength, 0.0, 1.5);
  out.recovery = clamp(adjustments.recovery, 0.0, 1.0);
  out.contrast = clamp(adjustments.contrast, -1.0, 1.0);
  out.model = adjustments.model;
  // Clamping keeps the sign of each value, so the comparisons read the same
  // limited or not.
  const bool lattice =
      out.model == Model::Physical ||
      (out.strength > 0 && (profile.green_cast > 0 || (out.recovery > 0 && profile.recovery_capacity > 0)));
  out.method = lattice ? Method::Lattice : Method::Curve;
  return out;
}

}  // namespace fathomly

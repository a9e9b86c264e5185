#include "base/correction.h"

namespace fathomly {
namespace {

// min(max(x, lo), hi), except that NaN maps to `lo`, as the color routines clamp.
double clamp(double x, double lo, double hi) { return x > lo ? (x < hi ? x : hi) : lo; }

}  // namespace

Correction plan(const Profile& profile, const Adjustments& adjustments) {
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

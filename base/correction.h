#pragma once
// One file's correction as one value: its profile, the user's adjustments
// limited to their ranges, and whether the curves or the lattice carry it.
// Every output of a file (preview, photo, video, cube file, report) is made
// from the same Correction, so they cannot disagree.
#include "base/adjustments.h"
#include "base/profile.h"

namespace fathomly {

// What carries the correction: the per-channel curves, or the 65-point lattice
// that contains the same curves and adds the green shift and red lift.
enum class Method { Curve, Lattice };

struct Correction {
  Profile profile;
  // The adjustments exactly as they were given; the report records their strength.
  Adjustments given;
  double strength = 1.0;  // 0..1.5
  double recovery = 0.0;  // 0..1
  double contrast = 0.0;  // -1..1
  Model model = Model::Standard;
  Method method = Method::Curve;

  bool uses_lattice() const { return method == Method::Lattice; }
  // The adjustments as limited here.
  Adjustments settings() const { return {strength, recovery, contrast, model}; }
  // The adjustments as a conversion report records them: the strength as
  // given, the recovery and contrast as limited.
  Adjustments recorded() const { return {given.strength, recovery, contrast, model}; }
};

// The correction of `profile` with `adjustments`: strength clamped to 0..1.5,
// recovery to 0..1, contrast to -1..1 (NaN takes the lower bound). The lattice
// carries it always for the physical model; for the standard one when the
// strength is above 0 and the profile has a green cast, or the recovery is
// above 0 and the profile has red left to recover.
Correction plan(const Profile& profile, const Adjustments& adjustments = {});

}  // namespace fathomly

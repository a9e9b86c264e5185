#pragma once
// The physical correction as a 65-point lattice, exported through the same
// paths as the color-recovery lattice (apply_cube, write_recovery_cube).
#include "base/adjustments.h"
#include "base/correction.h"
#include "base/profile.h"
#include "base/water_profile.h"
#include "color/lattice.h"

namespace fathomly {

// Each point: the physical correction of `water` in linear light, blended with
// the point's own color by the strength (0 leaves it, 1 is the correction),
// then the red lift of the color-recovery lattice with the recovery and the
// profile's recovery capacity, then the contrast curve.
Lattice make_water_cube(const WaterProfile& water, const Correction& correction);

// As above for plan(profile, adjustments).
Lattice make_water_cube(const WaterProfile& water, const Profile& profile, const Adjustments& adjustments = {});

}  // namespace fathomly

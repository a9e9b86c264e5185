#pragma once
// Correction profiles and lattices shared by the tests and the benchmarks.
#include "base/profile.h"
#include "color/lattice.h"

namespace fathomly::fixtures {

// No correction: unit gains, gamma 1, black 0 and white 1, with the green
// cast and the recovery capacity given.
Profile identity_profile(double green_cast = 0.0, double recovery_capacity = 0.0);

// A dive photo's cast: red gain 1.9, blue 1.2, gamma 0.93, black 0.02,
// white 0.95, with the green cast and the recovery capacity given.
Profile underwater_profile(double green_cast, double recovery_capacity);

// A cast the channel tables correct visibly: gains (1.6, 0.85, 1.1), gamma
// 1.1, black 0.03, white 0.92, judged a green cast with good confidence.
Profile table_profile(double green_cast = 0.0);

// The same with a widespread green cast (0.6), which calls for the lattice.
Profile lattice_profile();

// The lattice that maps every point to its own coordinates: n points a side.
Lattice coordinate_lattice(int n);

}  // namespace fathomly::fixtures

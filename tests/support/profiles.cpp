/*
 * Builds the fixed correction profiles and the coordinate lattice that tests and benchmarks share;
 * each profile function fills a default-constructed Profile field by field, and lattice_profile
 * reuses table_profile with a green cast of 0.6.
 */
#include "tests/support/profiles.h"

#include <cstddef>

namespace fathomly::fixtures {

Profile identity_profile(double green_cast, double recovery_capacity) {
  Profile p;
  p.gains = {1.0, 1.0, 1.0};
  p.gamma = 1.0;
  p.black = 0.0;
  p.white = 1.0;
  p.green_cast = green_cast;
  p.recovery_capacity = recovery_capacity;
  return p;
}

Profile underwater_profile(double green_cast, double recovery_capacity) {
  Profile p;
  p.gains = {1.9, 1.0, 1.2};
  p.gamma = 0.93;
  p.black = 0.02;
  p.white = 0.95;
  p.green_cast = green_cast;
  p.recovery_capacity = recovery_capacity;
  return p;
}

Profile table_profile(double green_cast) {
  Profile p;
  p.gains = {1.6, 0.85, 1.1};
  p.gamma = 1.1;
  p.black = 0.03;
  p.white = 0.92;
  p.green_cast = green_cast;
  p.confidence = Confidence::Good;
  p.cast = Cast::Green;
  return p;
}

Profile lattice_profile() { return table_profile(0.6); }

Lattice coordinate_lattice(int n) {
  Lattice cube;
  cube.n = n;
  // Three floats per grid point and n cubed points: n = 17 gives 4913 points and 14739 values.
  cube.values.resize(static_cast<std::size_t>(n) * n * n * 3);
  for (int r = 0; r < n; ++r)
    for (int g = 0; g < n; ++g)
      for (int b = 0; b < n; ++b) {
        // Dividing by n - 1 puts index 0 at 0.0 and index n - 1 at 1.0, so for n = 5 index 2 maps
        // to 0.5; n = 1 would divide by zero.
        cube.at(r, g, b, 0) = static_cast<float>(r) / static_cast<float>(n - 1);
        cube.at(r, g, b, 1) = static_cast<float>(g) / static_cast<float>(n - 1);
        cube.at(r, g, b, 2) = static_cast<float>(b) / static_cast<float>(n - 1);
      }
  return cube;
}

}  // namespace fathomly::fixtures

#pragma once
// Pictures for the tests and the benchmarks, made from formulas.
#include <array>
#include <cstdint>
#include <limits>
#include <random>

#include "base/image.h"

namespace fathomly::fixtures {

// Four flat quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white. Every orientation moves a different one to the corner.
struct Rgb {
  int r, g, b;
};
inline constexpr Rgb kTopLeft{220, 30, 30}, kTopRight{30, 200, 40}, kBottomLeft{30, 40, 210},
    kBottomRight{240, 240, 240};

Image8 quadrants(int width, int height);

// A smooth, colorful picture that survives JPEG coding well.
Image8 smooth(int width, int height);

// One color (red, green, blue) everywhere.
Image8 uniform(std::array<int, 3> rgb, int width, int height);

// The installation self-test's sample photo, computed here on its own: 160 x
// 120, every row running linearly from (25, 75, 52) to (110, 190, 140), values
// truncated.
Image8 sample_gradient();

// An underwater scene with sensor-like noise, so that the codecs meet
// camera-like entropy; `seed` varies the light and the cast.
Image8 underwater_scene(int width, int height, unsigned seed);

// Every sample drawn uniformly from the whole range of T, from `seed`.
template <class T>
Image<T> random_image(int width, int height, unsigned seed) {
  Image<T> image(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(0, std::numeric_limits<T>::max());
  for (auto& v : image.data) v = static_cast<T>(dist(rng));
  return image;
}

}  // namespace fathomly::fixtures

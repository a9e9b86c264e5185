#include "tests/support/images.h"

#include <algorithm>

namespace fathomly::fixtures {

Image8 quadrants(int width, int height) {
  Image8 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb c =
          y < height / 2 ? (x < width / 2 ? kTopLeft : kTopRight) : (x < width / 2 ? kBottomLeft : kBottomRight);
      image.at(y, x, 0) = static_cast<std::uint8_t>(c.r);
      image.at(y, x, 1) = static_cast<std::uint8_t>(c.g);
      image.at(y, x, 2) = static_cast<std::uint8_t>(c.b);
    }
  return image;
}

Image8 smooth(int width, int height) {
  Image8 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      image.at(y, x, 0) = static_cast<std::uint8_t>(40 + 170 * x / std::max(1, width - 1));
      image.at(y, x, 1) = static_cast<std::uint8_t>(30 + 180 * y / std::max(1, height - 1));
      image.at(y, x, 2) = static_cast<std::uint8_t>(60 + 120 * (x + y) / std::max(1, width + height - 2));
    }
  return image;
}

Image8 uniform(std::array<int, 3> rgb, int width, int height) {
  Image8 image(width, height);
  for (std::size_t i = 0; i < image.pixel_count(); ++i)
    for (int c = 0; c < 3; ++c) image.data[3 * i + c] = static_cast<std::uint8_t>(rgb[c]);
  return image;
}

Image8 sample_gradient() {
  Image8 image(160, 120);
  const int from[3] = {25, 75, 52}, to[3] = {110, 190, 140};
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      for (int c = 0; c < 3; ++c)
        image.at(y, x, c) = static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * x / 159.0);
  return image;
}

}  // namespace fathomly::fixtures

/*
 * Computes the fixture pictures from closed formulas, so every run produces the same samples. Only
 * underwater_scene adds noise, from its own generator seeded by `seed`.
 */
#include "tests/support/images.h"

#include <algorithm>

namespace fathomly::fixtures {

Image8 quadrants(int width, int height) {
  Image8 image(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The split sits at width / 2 and height / 2, so for a width of 5 the left quadrants get
      // columns 0 and 1 and the right ones get columns 2 to 4.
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
      // Red runs from 40 to 210 across, green from 30 to 210 down and blue from 60 to 180 along
      // the diagonal; std::max keeps a one-pixel side from dividing by zero.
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

Image8 underwater_scene(int width, int height, unsigned seed) {
  Image8 image(width, height);
  std::uint32_t noise = 2463534242u ^ (seed * 2654435761u);
  const int green = 60 + static_cast<int>(seed % 4) * 15;
  const int blue = 40 + static_cast<int>(seed % 3) * 20;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = image.row(y);
    for (int x = 0; x < width; ++x) {
      // Three shift-xor steps advance the 32-bit state once per pixel, and its low 3 bits give
      // noise from -3 to 4.
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const int n = static_cast<int>(noise & 7) - 3;
      // The bands step by 6, from 0 to 36, over columns of 30 + seed pixels and rows of 55.
      const int wave = ((x / (30 + static_cast<int>(seed)) + y / 55) % 7) * 6;
      row[3 * x] = static_cast<std::uint8_t>(std::clamp(20 + x * 80 / width + wave + n, 0, 255));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(green + y * 110 / height + wave + n, 0, 255));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(blue + (x + y) * 90 / (width + height) + n, 0, 255));
    }
  }
  return image;
}

}  // namespace fathomly::fixtures

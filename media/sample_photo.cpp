/*
 * Makes the fixed 160 x 120 test photo: each column floors a linear blend of red, green and blue
 * from the left to the right values, setting the last column exactly. Row 0 is computed once and
 * copied into every other row, and create_sample_photo writes the result as PNG.
 */
#include <algorithm>
#include <cmath>

#include "media/png_writer.h"
#include "media/sample_media.h"

namespace fathomly {

Image8 sample_photo_pixels() {
  constexpr int kWidth = 160;
  constexpr int kHeight = 120;
  // Left and right values of red, green and blue.
  constexpr double kLeft[3] = {25, 75, 52};
  constexpr double kRight[3] = {110, 190, 140};
  Image8 image(kWidth, kHeight);
  for (int x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) {
      const double value =
          x == kWidth - 1 ? kRight[c] : std::floor(kLeft[c] + x * ((kRight[c] - kLeft[c]) / (kWidth - 1)));
      image.at(0, x, c) = static_cast<std::uint8_t>(value);
    }
  }
  for (int y = 1; y < kHeight; ++y) std::copy(image.row(0), image.row(0) + image.row_size(), image.row(y));
  return image;
}

void create_sample_photo(const std::filesystem::path& path) {
  write_png(path, sample_photo_pixels(), {}, {}, PNG_DEFAULT_COMPRESSION);
}

}  // namespace fathomly

#include "media/orientation.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace fathomly {

bool moves_pixels(int orientation) { return orientation >= 2 && orientation <= 8; }

bool swaps_sides(int orientation) { return orientation >= 5 && orientation <= 8; }

namespace {

// Mapping of an upright pixel (x, y) to its stored position:
// stored_x = ax * x + bx * y + cx, stored_y = ay * x + by * y + cy.
struct Map {
  long ax, bx, cx, ay, by, cy;
};

Map stored_position(int orientation, long width, long height) {
  // width and height are the stored sides.
  switch (orientation) {
    case 2:
      return {-1, 0, width - 1, 0, 1, 0};
    case 3:
      return {-1, 0, width - 1, 0, -1, height - 1};
    case 4:
      return {1, 0, 0, 0, -1, height - 1};
    case 5:
      return {0, 1, 0, 1, 0, 0};
    case 6:
      return {0, 1, 0, -1, 0, height - 1};
    case 7:
      return {0, -1, width - 1, -1, 0, height - 1};
    case 8:
      return {0, -1, width - 1, 1, 0, 0};
    default:
      return {1, 0, 0, 0, 1, 0};
  }
}

// Copies the upright rows [y_begin, y_end) in 32 x 32 tiles, so that the
// column walks of the rotations stay within a few cache lines.
template <int Channels, class T>
void copy_rows(const Image<T>& stored, Image<T>& upright, const Map& m, int y_begin, int y_end) {
  const long channels = Channels > 0 ? Channels : stored.channels;
  const long step = (m.ay * static_cast<long>(stored.width) + m.ax) * channels;  // per upright pixel
  constexpr int tile = 32;
  for (int ty = y_begin; ty < y_end; ty += tile) {
    const int ty_end = std::min(ty + tile, y_end);
    for (int tx = 0; tx < upright.width; tx += tile) {
      const int tx_end = std::min(tx + tile, upright.width);
      for (int y = ty; y < ty_end; ++y) {
        const long sx = m.ax * tx + m.bx * y + m.cx, sy = m.ay * tx + m.by * y + m.cy;
        const T* src = stored.data.data() + (sy * stored.width + sx) * channels;
        T* dst = upright.row(y) + tx * channels;
        for (int x = tx; x < tx_end; ++x, src += step, dst += channels)
          for (long c = 0; c < channels; ++c) dst[c] = src[c];
      }
    }
  }
}

template <class T>
Image<T> orient(Image<T> stored, int orientation) {
  if (!moves_pixels(orientation) || stored.empty()) return stored;
  const bool swap = swaps_sides(orientation);
  Image<T> upright(swap ? stored.height : stored.width, swap ? stored.width : stored.height, stored.channels);
  const Map m = stored_position(orientation, stored.width, stored.height);
  // Rotations walk the source by columns, which is memory-bound: two bands.
  auto work = [&](int y_begin, int y_end) {
    switch (stored.channels) {
      case 1:
        copy_rows<1, T>(stored, upright, m, y_begin, y_end);
        break;
      case 3:
        copy_rows<3, T>(stored, upright, m, y_begin, y_end);
        break;
      default:
        copy_rows<0, T>(stored, upright, m, y_begin, y_end);
        break;
    }
  };
  const int middle = upright.height / 2;
  if (upright.pixel_count() < (1u << 20)) {
    work(0, upright.height);
  } else {
    std::thread helper(work, middle, upright.height);
    work(0, middle);
    helper.join();
  }
  return upright;
}

}  // namespace

Image8 apply_orientation(Image8 stored, int orientation) { return orient(std::move(stored), orientation); }

Image16 apply_orientation(Image16 stored, int orientation) { return orient(std::move(stored), orientation); }

}  // namespace fathomly
